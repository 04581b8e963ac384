/*
 * Parses the headers of an MPEG-1 or MPEG-2 video elementary stream into a Stream of sequences,
 * GOPs and pictures, and checks them against the order and value rules of the syntax.
 * find_start_codes splits the bytes at each 00 00 01 prefix. Parser takes those start codes in
 * order and passes each one's payload to a handler. The handler decodes the fixed fields with
 * BitReader and moves a State machine on. The first failure is recorded in Stream::error and stops
 * the walk, after which finish_gops assigns display numbers. The Sequence, Picture, Gop and Stream
 * accessors then derive sizes, rates, counts and picture orders from the parsed fields; slice data
 * is only counted, never decoded.
 */
#include "tests/support/mpeg2_stream.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

namespace qv::test::mpeg2 {

// ZIGZAG[i] is the raster index (row * 8 + column) of the i-th coefficient in scan order;
// default_matrix and read_matrix both use it to move values between the two orders.
const std::array<uint8_t, 64> ZIGZAG = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Stored in raster order; default_matrix derives the scan-order copy from it.
const std::array<uint8_t, 64> DEFAULT_INTRA_MATRIX = {
    8,  16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83};

// Built by a lambda so that all 64 entries come out as 16 without writing out the table.
const std::array<uint8_t, 64> DEFAULT_NON_INTRA_MATRIX = [] {
    std::array<uint8_t, 64> m{};
    m.fill(16);
    return m;
}();

namespace {

// Reads the fixed fields of one header, most significant bit first. Reading past the end of the
// header's bytes gives zeros and marks the reader as overrun; the caller reports that once.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Bits are shifted in from the right, so bits(3) over 1, 0, 1 gives 5; count must stay at or
    // below 32 for the result to fit.
    uint32_t bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    bool flag() { return bit() != 0; }
    bool overrun() const { return overrun_; }

private:
    uint32_t bit() {
        // pos_ counts bits, so the limit is size_ * 8; once it is reached, every further read adds
        // a zero bit.
        if (pos_ >= size_ * 8) {
            overrun_ = true;
            return 0;
        }
        // Takes bit 7 first, so the bits of each byte come out most significant first.
        uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

// Fills both orders: zigzag[i] takes the raster entry that the scan visits at step i. loaded is
// not set here, which leaves default matrices distinguishable from matrices read from the stream.
QuantMatrix default_matrix(const std::array<uint8_t, 64>& raster) {
    QuantMatrix m;
    m.raster = raster;
    for (int i = 0; i < 64; ++i) m.zigzag[i] = raster[ZIGZAG[i]];
    return m;
}

struct StartCodeAt {
    size_t offset;   // of the 00 00 01 prefix
    uint8_t code;
};

// Each entry records the offset of a prefix and the code byte after it. Returns an empty vector
// for input shorter than 4 bytes.
std::vector<StartCodeAt> find_start_codes(std::span<const uint8_t> bytes) {
    std::vector<StartCodeAt> found;
    size_t i = 0;
    // Stops while at least the code byte after a prefix is still in range, so a prefix in the last
    // three bytes with no code byte is not reported.
    while (i + 3 < bytes.size()) {
        // A prefix can start at i only if bytes[i+2] is 1, and at i+1 or i+2 only if bytes[i+2] is
        // 0. Any larger value rules out all three positions, so the scan moves on by 3.
        if (bytes[i + 2] > 1) {
            i += 3;
        } else if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            found.push_back({i, bytes[i + 3]});
            // Skips the prefix and the code byte, so a match is never searched for inside a code
            // that was just found.
            i += 4;
        } else {
            ++i;
        }
    }
    return found;
}

// Only the low byte is printed, so hex(0x1B3) gives "0xB3"; the 8-byte buffer holds that text and
// its terminator.
std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Where the walk stands: what the last start code was, so that the next one can be checked
// against the order of the syntax.
enum class State {
    START,           // nothing read yet
    SEQUENCE,        // after a sequence header
    SEQUENCE_EXT,    // after its sequence extension (or further sequence extensions)
    GOP,             // after a GOP header
    PICTURE,         // after a picture header
    PICTURE_EXT,     // after its picture coding extension (or further picture extensions)
    SLICES,          // inside picture data
    ENDED,           // after a sequence end code
};

// Takes a stream's start codes one by one, checks that each is allowed after the previous one, and
// builds stream_ from their fields. It stops at the first error.
class Parser {
public:
    explicit Parser(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // walk must come before finish_gops, because display numbering needs every picture in place.
    // finish_gops runs even after a failure, but fail keeps only the first message. stream_ is
    // returned by move.
    Stream run() {
        walk();
        finish_gops();
        return std::move(stream_);
    }

private:
    // Keeps only the first error and always returns false, so handlers can end with return
    // fail(...) and the walk stops on that value.
    bool fail(size_t offset, const std::string& what) {
        if (stream_.error.empty()) stream_.error = "byte " + std::to_string(offset) + ": " + what;
        return false;
    }

    void walk() {
        if (bytes_.empty()) {
            fail(0, "empty stream");
            return;
        }
        const std::vector<StartCodeAt> codes = find_start_codes(bytes_);
        if (codes.empty()) {
            fail(0, "no start code: not an MPEG video stream");
            return;
        }
        // Only zero bytes may come before the first prefix. The first nonzero byte is reported at
        // its own offset.
        for (size_t i = 0; i < codes[0].offset; ++i)
            if (bytes_[i] != 0) {
                fail(i, "bytes before the first start code: not an MPEG video elementary stream");
                return;
            }
        for (size_t k = 0; k < codes.size(); ++k) {
            // A payload runs from just after the code byte up to the next prefix, or up to the end
            // of the input for the last code, so it also takes in any zero stuffing before the
            // next code.
            const size_t begin = codes[k].offset + 4;
            const size_t end = k + 1 < codes.size() ? codes[k + 1].offset : bytes_.size();
            // offset_ gives every error raised while handling this code the offset of its prefix.
            offset_ = codes[k].offset;
            if (!handle(codes[k].code, bytes_.subspan(begin, end - begin))) return;
        }
        // This flag is set only when every start code was handled, because a failed handle returns
        // before reaching this point.
        stream_.ends_with_end_code = codes.back().code == SEQUENCE_END;
        // End-of-stream errors report the input length as their offset.
        offset_ = bytes_.size();
        switch (state_) {
        case State::START:
            fail(offset_, "no sequence header");
            return;
        case State::SEQUENCE:
        case State::SEQUENCE_EXT:
        case State::GOP:
            // check_extension_done comes first so that a missing extension is reported ahead of
            // the general message about a header with no picture after it.
            if (!check_extension_done()) return;
            fail(offset_, "stream ends after a header, with no picture following it");
            return;
        case State::PICTURE:
        case State::PICTURE_EXT:
            fail(offset_, "stream ends inside a picture (no slice after its header)");
            return;
        case State::SLICES:
        case State::ENDED:
            break;
        }
        // A stream that ends between the two fields of a frame is rejected here, after the state
        // checks have passed.
        if (!check_field_pair(offset_)) return;
        if (stream_.gops.empty()) fail(offset_, "no pictures");
    }

    bool handle(uint8_t code, std::span<const uint8_t> payload) {
        // This test runs before the state checks, so a system stream is named as such even when it
        // is the first code.
        if (code >= 0xB9)
            return fail(offset_, "system start code " + hex(code) +
                                     ": a system stream, not a video elementary stream");
        if (state_ == State::START && code != SEQUENCE_HEADER)
            return fail(offset_, "stream does not begin with a sequence header (start code " +
                                     hex(code) + ")");
        // After a sequence end code only a new sequence header may follow; sequence_header accepts
        // State::ENDED for that case.
        if (state_ == State::ENDED && code != SEQUENCE_HEADER)
            return fail(offset_, "start code " + hex(code) + " after the sequence end code");
        if (code >= SLICE_FIRST && code <= SLICE_LAST) return slice();
        switch (code) {
        case PICTURE_START: return picture_header(payload);
        // User data is accepted in any state past START and leaves the state unchanged.
        case USER_DATA: return true;
        case SEQUENCE_HEADER: return sequence_header(payload);
        case SEQUENCE_ERROR: return fail(offset_, "sequence error code");
        case EXTENSION_START: return extension(payload);
        case SEQUENCE_END: return sequence_end(payload);
        case GROUP_START: return gop_header(payload);
        default: break;
        }
        return fail(offset_, "reserved start code " + hex(code));
    }

    // A sequence header of an MPEG-2 stream must be followed by its sequence extension, and a
    // picture header by its picture coding extension; called when the next start code is neither.
    bool check_extension_done() {
        // mpeg2_ is false until a sequence extension has been seen. A first header followed by
        // something other than an extension is therefore taken as MPEG-1 and let through, and only
        // its own 12-bit size is checked for zero.
        if (state_ == State::SEQUENCE && mpeg2_)
            return fail(offset_, "sequence header without a sequence extension");
        if (state_ == State::SEQUENCE && (stream_.sequences.back().width() == 0 ||
                                          stream_.sequences.back().height() == 0))
            return fail(offset_, "picture size of 0");
        // In an MPEG-1 stream a picture header may be followed directly by slices or other codes,
        // with no coding extension.
        if (state_ == State::PICTURE && mpeg2_)
            return fail(offset_, "picture header without a picture coding extension");
        return true;
    }

    // Called by every header that may follow picture data.
    bool check_picture_done() {
        // Runs the extension checks first, so an MPEG-2 picture without a coding extension gets
        // that message and not the one about missing slices.
        if (!check_extension_done()) return false;
        if (state_ == State::PICTURE || state_ == State::PICTURE_EXT)
            return fail(offset_, "picture with no slice before the next header");
        return true;
    }

    bool check_field_pair(size_t offset) {
        if (pending_field_) return fail(offset, "field picture without its second field");
        return true;
    }

    bool read_matrix(BitReader& r, QuantMatrix& m) {
        // A matrix is marked loaded before its bytes are checked, so the mark stays even when the
        // read fails.
        m.loaded = true;
        for (int i = 0; i < 64; ++i) {
            m.zigzag[i] = static_cast<uint8_t>(r.bits(8));
            // The stream sends coefficients in scan order; the raster copy puts each value at its
            // 8x8 position.
            m.raster[ZIGZAG[i]] = m.zigzag[i];
        }
        // On overrun the zero padding would wrongly look like forbidden zeros, so the zero check
        // is skipped and truncated() reports the short header.
        if (r.overrun()) return true;   // reported by the caller
        if (std::find(m.zigzag.begin(), m.zigzag.end(), 0) != m.zigzag.end())
            return fail(offset_, "quantiser matrix holds the forbidden value 0");
        return true;
    }

    bool marker(BitReader& r, const char* where) {
        // An overrun counts as a set marker, so a short header is reported as cut short and not as
        // a bad marker.
        if (r.flag() || r.overrun()) return true;
        return fail(offset_, std::string("marker bit not set in the ") + where);
    }

    bool truncated(const BitReader& r, const char* what) {
        if (!r.overrun()) return true;
        return fail(offset_, std::string(what) + " cut short");
    }

    bool sequence_header(std::span<const uint8_t> payload) {
        // A sequence header may end picture data, so an unfinished picture or a missing extension
        // is reported before the placement check.
        if (!check_picture_done()) return false;
        if (state_ != State::START && state_ != State::ENDED && state_ != State::SLICES) {
            return fail(offset_, "sequence header out of place (after a header with no picture)");
        }
        // A repeated sequence header may not fall between the two fields of a frame.
        if (!check_field_pair(offset_)) return false;
        Sequence s;
        s.offset = offset_;
        SequenceHeader& h = s.header;
        BitReader r(payload.data(), payload.size());
        h.horizontal_size_value = static_cast<int>(r.bits(12));
        h.vertical_size_value = static_cast<int>(r.bits(12));
        h.aspect_ratio_information = static_cast<int>(r.bits(4));
        h.frame_rate_code = static_cast<int>(r.bits(4));
        h.bit_rate_value = r.bits(18);
        if (!marker(r, "sequence header")) return false;
        h.vbv_buffer_size_value = static_cast<int>(r.bits(10));
        h.constrained_parameters_flag = r.flag();
        // The defaults are set first and replaced only when the matching load flag is set.
        h.intra_matrix = default_matrix(DEFAULT_INTRA_MATRIX);
        h.non_intra_matrix = default_matrix(DEFAULT_NON_INTRA_MATRIX);
        // The flags are read in order, and the non-intra flag comes after the intra matrix bits,
        // so the two reads cannot be swapped.
        if (r.flag() && !read_matrix(r, h.intra_matrix)) return false;
        if (r.flag() && !read_matrix(r, h.non_intra_matrix)) return false;
        if (!truncated(r, "sequence header")) return false;
        // Only values 1 to 4 pass, and only frame_rate_code 1 to 8 below.
        if (h.aspect_ratio_information == 0 || h.aspect_ratio_information > 4)
            return fail(offset_, "aspect_ratio_information " +
                                     std::to_string(h.aspect_ratio_information) +
                                     " is forbidden or reserved");
        if (h.frame_rate_code == 0 || h.frame_rate_code > 8)
            return fail(offset_, "frame_rate_code " + std::to_string(h.frame_rate_code) +
                                     " is forbidden or reserved");
        if (h.bit_rate_value == 0) return fail(offset_, "bit_rate_value 0 is forbidden");
        // Each accepted sequence header adds a new Sequence; later GOPs and pictures refer to it
        // by its index.
        stream_.sequences.push_back(std::move(s));
        state_ = State::SEQUENCE;
        return true;
    }

    bool extension(std::span<const uint8_t> payload) {
        if (payload.empty()) return fail(offset_, "extension cut short");
        // The top four bits of the first payload byte are the extension id, and bits(4) steps past
        // them so each reader starts at the extension's own fields.
        const int id = payload[0] >> 4;
        BitReader r(payload.data(), payload.size());
        r.bits(4);
        // Which ids are accepted depends on the state. For example, id 1 is taken only straight
        // after a sequence header, and id 8 only straight after a picture header.
        switch (state_) {
        case State::SEQUENCE:
            if (id != 1)
                return fail(offset_, "sequence header followed by extension " + std::to_string(id) +
                                         " instead of a sequence extension");
            return sequence_extension(r);
        case State::SEQUENCE_EXT:
            if (id == 2) return sequence_display_extension(r);
            if (id == 5) return true;   // sequence scalable extension: not looked into
            break;
        case State::PICTURE:
            if (id != 8)
                return fail(offset_, "picture header followed by extension " + std::to_string(id) +
                                         " instead of a picture coding extension");
            return picture_coding_extension(r);
        case State::PICTURE_EXT:
            if (id == 3) return quant_matrix_extension(r);
            // These ids are accepted after a picture coding extension but their payloads are not
            // parsed.
            if (id == 4 || id == 7 || id == 9 || id == 10) return true;   // not looked into
            break;
        default:
            break;
        }
        return fail(offset_, "extension " + std::to_string(id) + " out of place");
    }

    bool sequence_extension(BitReader& r) {
        // A sequence extension after the second or a later sequence header, in a stream still
        // treated as MPEG-1, mixes the two syntaxes and is rejected.
        if (stream_.sequences.size() > 1 && !mpeg2_)
            return fail(offset_, "sequence extension in a stream that began without one");
        mpeg2_ = true;
        SequenceExtension e;
        e.profile_and_level_indication = static_cast<int>(r.bits(8));
        // profile_and_level_indication is split into its top bit, three profile bits and four
        // level bits. For example, 0x48 gives escape false, profile 4, level 8.
        e.escape = (e.profile_and_level_indication & 0x80) != 0;
        e.profile = (e.profile_and_level_indication >> 4) & 7;
        e.level = e.profile_and_level_indication & 15;
        e.progressive_sequence = r.flag();
        e.chroma_format = static_cast<int>(r.bits(2));
        e.horizontal_size_extension = static_cast<int>(r.bits(2));
        e.vertical_size_extension = static_cast<int>(r.bits(2));
        e.bit_rate_extension = static_cast<int>(r.bits(12));
        if (!marker(r, "sequence extension")) return false;
        e.vbv_buffer_size_extension = static_cast<int>(r.bits(8));
        e.low_delay = r.flag();
        e.frame_rate_extension_n = static_cast<int>(r.bits(2));
        e.frame_rate_extension_d = static_cast<int>(r.bits(5));
        if (!truncated(r, "sequence extension")) return false;
        if (e.chroma_format == 0) return fail(offset_, "chroma_format 0 is reserved");
        Sequence& s = stream_.sequences.back();
        s.extension = e;
        // The size check runs again because the extension's two high bits now take part in width()
        // and height().
        if (s.width() == 0 || s.height() == 0) return fail(offset_, "picture size of 0");
        state_ = State::SEQUENCE_EXT;
        return true;
    }

    bool sequence_display_extension(BitReader& r) {
        Sequence& s = stream_.sequences.back();
        // Each sequence takes at most one display extension, since only the first is stored.
        if (s.display_extension) return fail(offset_, "second sequence display extension");
        SequenceDisplayExtension d;
        d.video_format = static_cast<int>(r.bits(3));
        d.colour_description = r.flag();
        // The three colour fields are present only when colour_description is set; otherwise they
        // keep their defaults.
        if (d.colour_description) {
            d.colour_primaries = static_cast<int>(r.bits(8));
            d.transfer_characteristics = static_cast<int>(r.bits(8));
            d.matrix_coefficients = static_cast<int>(r.bits(8));
        }
        d.display_horizontal_size = static_cast<int>(r.bits(14));
        if (!marker(r, "sequence display extension")) return false;
        d.display_vertical_size = static_cast<int>(r.bits(14));
        if (!truncated(r, "sequence display extension")) return false;
        s.display_extension = d;
        return true;
    }

    bool gop_header(std::span<const uint8_t> payload) {
        if (!check_picture_done()) return false;
        // Two GOP headers with no picture between them are rejected before the general placement
        // check.
        if (state_ == State::GOP) return fail(offset_, "GOP header with no picture after the last");
        if (state_ != State::SEQUENCE && state_ != State::SEQUENCE_EXT && state_ != State::SLICES)
            return fail(offset_, "GOP header out of place");
        if (!check_field_pair(offset_)) return false;
        Gop g;
        g.offset = offset_;
        // A GOP records the latest sequence as its own, so GOP headers before the first sequence
        // header cannot happen, because handle rejects them.
        g.sequence = static_cast<int>(stream_.sequences.size()) - 1;
        BitReader r(payload.data(), payload.size());
        g.time_code.drop_frame_flag = r.flag();
        g.time_code.hours = static_cast<int>(r.bits(5));
        g.time_code.minutes = static_cast<int>(r.bits(6));
        if (!marker(r, "GOP header")) return false;
        g.time_code.seconds = static_cast<int>(r.bits(6));
        g.time_code.pictures = static_cast<int>(r.bits(6));
        g.closed_gop = r.flag();
        g.broken_link = r.flag();
        if (!truncated(r, "GOP header")) return false;
        stream_.gops.push_back(std::move(g));
        state_ = State::GOP;
        return true;
    }

    bool picture_header(std::span<const uint8_t> payload) {
        if (!check_picture_done()) return false;
        if (state_ != State::SEQUENCE && state_ != State::SEQUENCE_EXT && state_ != State::GOP &&
            state_ != State::SLICES)
            return fail(offset_, "picture header out of place");
        Picture p;
        p.offset = offset_;
        BitReader r(payload.data(), payload.size());
        p.temporal_reference = static_cast<int>(r.bits(10));
        p.picture_coding_type = static_cast<int>(r.bits(3));
        p.vbv_delay = static_cast<int>(r.bits(16));
        // The forward vector fields are present only for P and B pictures, and the backward ones
        // only for B pictures; other types read none.
        if (p.picture_coding_type == P_PICTURE || p.picture_coding_type == B_PICTURE) {
            p.full_pel_forward_vector = r.flag();
            p.forward_f_code = static_cast<int>(r.bits(3));
        }
        if (p.picture_coding_type == B_PICTURE) {
            p.full_pel_backward_vector = r.flag();
            p.backward_f_code = static_cast<int>(r.bits(3));
        }
        if (!truncated(r, "picture header")) return false;
        if (p.picture_coding_type < I_PICTURE || p.picture_coding_type > D_PICTURE)
            return fail(offset_, "picture_coding_type " + std::to_string(p.picture_coding_type) +
                                     " is forbidden or reserved");
        if ((p.picture_coding_type == P_PICTURE || p.picture_coding_type == B_PICTURE) &&
            (p.forward_f_code == 0 || (p.picture_coding_type == B_PICTURE && p.backward_f_code == 0)))
            return fail(offset_, "f_code 0 is forbidden");
        // A picture with no GOP before it gets an implicit GOP with has_header false. finish_gops
        // then numbers that GOP from its lowest temporal reference and not from 0.
        if (stream_.gops.empty()) {
            // Pictures straight after the sequence header, with no GOP header at all.
            Gop g;
            g.offset = offset_;
            g.has_header = false;
            g.sequence = static_cast<int>(stream_.sequences.size()) - 1;
            stream_.gops.push_back(std::move(g));
        }
        p.sequence = static_cast<int>(stream_.sequences.size()) - 1;
        p.gop = static_cast<int>(stream_.gops.size()) - 1;
        // The picture is stored now so that its extensions and slices can reach it through
        // gops.back().pictures.back().
        stream_.gops.back().pictures.push_back(std::move(p));
        state_ = State::PICTURE;
        return true;
    }

    bool picture_coding_extension(BitReader& r) {
        PictureCodingExtension e;
        // Every f_code entry is read, and every one must be nonzero, whatever the picture type.
        for (auto& direction : e.f_code)
            for (int& code : direction) code = static_cast<int>(r.bits(4));
        e.intra_dc_precision = static_cast<int>(r.bits(2));
        e.picture_structure = static_cast<int>(r.bits(2));
        e.top_field_first = r.flag();
        e.frame_pred_frame_dct = r.flag();
        e.concealment_motion_vectors = r.flag();
        e.q_scale_type = r.flag();
        e.intra_vlc_format = r.flag();
        e.alternate_scan = r.flag();
        e.repeat_first_field = r.flag();
        e.chroma_420_type = r.flag();
        e.progressive_frame = r.flag();
        e.composite_display_flag = r.flag();
        // The composite display fields are skipped without being stored.
        if (e.composite_display_flag) r.bits(20);
        if (!truncated(r, "picture coding extension")) return false;
        for (auto& direction : e.f_code)
            for (int code : direction)
                if (code == 0) return fail(offset_, "f_code 0 is forbidden");
        if (e.picture_structure == 0) return fail(offset_, "picture_structure 0 is reserved");
        Picture& p = stream_.gops.back().pictures.back();
        // The extension is attached before the checks below, so a picture that fails them still
        // holds its extension in the returned Stream.
        p.coding_extension = e;
        const Sequence& s = stream_.sequences.back();
        const bool progressive_sequence = s.extension && s.extension->progressive_sequence;
        // In a progressive sequence, every picture must be a progressive frame picture.
        if (progressive_sequence && (e.picture_structure != FRAME_PICTURE || !e.progressive_frame))
            return fail(offset_, "interlaced picture in a progressive sequence");
        if (e.picture_structure != FRAME_PICTURE && (e.repeat_first_field || e.top_field_first))
            return fail(offset_, "field picture with repeat_first_field or top_field_first set");
        if (!progressive_sequence && e.repeat_first_field && !e.progressive_frame)
            return fail(offset_, "repeat_first_field set on an interlaced frame");
        // Field pairing runs last, after every per-picture rule has passed.
        if (!pair_fields(p)) return false;
        state_ = State::PICTURE_EXT;
        return true;
    }

    // The second field picture of a frame has the other parity and the same temporal reference.
    bool pair_fields(Picture& p) {
        // A frame picture ends nothing. If a first field is still waiting, check_field_pair fails.
        if (!p.is_field()) return check_field_pair(offset_);
        if (!pending_field_) {
            pending_field_ = true;
            // Records the first field's parity and temporal reference so that the next field
            // picture can be matched against them.
            pending_structure_ = p.structure();
            pending_reference_ = p.temporal_reference;
            return true;
        }
        if (p.structure() == pending_structure_)
            return fail(offset_, "two field pictures of the same parity in a row");
        if (p.temporal_reference != pending_reference_)
            return fail(offset_, "second field with another temporal_reference than the first");
        pending_field_ = false;
        // second_field leaves this picture out of frame counts and temporal-reference checks,
        // because it shares its frame with the first field.
        p.second_field = true;
        return true;
    }

    bool quant_matrix_extension(BitReader& r) {
        Picture& p = stream_.gops.back().pictures.back();
        if (p.quant_matrix_extension) return fail(offset_, "second quant matrix extension");
        QuantMatrixExtension q;
        // Four matrices follow in this fixed order, each read only when its own load flag is set.
        // A matrix that is not sent keeps its default-constructed value.
        for (QuantMatrix* m : {&q.intra, &q.non_intra, &q.chroma_intra, &q.chroma_non_intra})
            if (r.flag() && !read_matrix(r, *m)) return false;
        if (!truncated(r, "quant matrix extension")) return false;
        p.quant_matrix_extension = q;
        return true;
    }

    bool slice() {
        // The first slice after an MPEG-2 picture header without its coding extension fails here.
        if (!check_extension_done()) return false;
        if (state_ != State::PICTURE && state_ != State::PICTURE_EXT && state_ != State::SLICES)
            return fail(offset_, "slice outside a picture");
        // Slice payloads are not decoded; each slice only adds one to the current picture's count.
        ++stream_.gops.back().pictures.back().slices;
        state_ = State::SLICES;
        return true;
    }

    bool sequence_end(std::span<const uint8_t> payload) {
        if (!check_picture_done()) return false;
        if (state_ != State::SLICES) return fail(offset_, "sequence end code out of place");
        if (!check_field_pair(offset_)) return false;
        for (size_t i = 0; i < payload.size(); ++i)
            if (payload[i] != 0) return fail(offset_ + 4 + i, "bytes after the sequence end code");
        ++stream_.sequence_end_codes;
        state_ = State::ENDED;
        return true;
    }

    // Display numbers: a GOP's frames are numbered by temporal_reference from 0 (from the lowest
    // one where the stream has no GOP headers), after the frames of all GOPs before it.
    void finish_gops() {
        int64_t base = 0;
        for (Gop& g : stream_.gops) {
            std::vector<int> references;
            for (const Picture& p : g.pictures)
                if (!p.second_field) references.push_back(p.temporal_reference);
            std::sort(references.begin(), references.end());
            // With a header, numbering must start at 0. For example, references 2, 0, 1 sort to 0,
            // 1, 2 and pass. Without a header, references 5, 3, 4 give lowest 3 and pass as well.
            const int lowest = g.has_header || references.empty() ? 0 : references.front();
            for (size_t i = 0; i < references.size(); ++i)
                if (references[i] != lowest + static_cast<int>(i)) {
                    fail(g.offset, "the temporal references of the GOP's " +
                                       std::to_string(references.size()) +
                                       " frames are not numbered 0 to " +
                                       std::to_string(references.size() - 1));
                    break;
                }
            g.first_display_index = base;
            // A second field gets the same display index as its first field, because both share a
            // temporal reference. With base 3 and lowest 0, the frame with reference 2 gets index
            // 5.
            for (Picture& p : g.pictures) p.display_index = base + p.temporal_reference - lowest;
            // Only frames add to base, so each GOP's numbering starts right after the frames of
            // the GOPs before it.
            base += static_cast<int64_t>(references.size());
        }
    }

    std::span<const uint8_t> bytes_;
    Stream stream_;
    State state_ = State::START;
    size_t offset_ = 0;
    // Set by the first sequence extension; it decides whether picture and sequence headers must
    // have their extensions.
    bool mpeg2_ = false;
    // True between the first and second field of a frame; the two fields below hold the first
    // field's structure and temporal reference.
    bool pending_field_ = false;
    int pending_structure_ = 0;
    int pending_reference_ = 0;
};

}  // namespace

int Sequence::width() const {
    // The extension supplies bits 12 and 13. For example, a header value of 1920 with extension 1
    // gives 1920 | 4096 = 6016; without an extension the header value stands alone.
    return header.horizontal_size_value | (extension ? extension->horizontal_size_extension << 12 : 0);
}

int Sequence::height() const {
    return header.vertical_size_value | (extension ? extension->vertical_size_extension << 12 : 0);
}

int64_t Sequence::bit_rate() const {
    const int64_t value =
        header.bit_rate_value | (extension ? int64_t{extension->bit_rate_extension} << 18 : 0);
    return value * 400;
}

int64_t Sequence::vbv_buffer_size() const {
    const int64_t value =
        header.vbv_buffer_size_value | (extension ? int64_t{extension->vbv_buffer_size_extension} << 10 : 0);
    return value * 16384;
}

namespace {
struct Rate {
    int num;
    int den;
};
Rate code_rate(int code) {
    static const Rate rates[] = {{0, 1},     {24000, 1001}, {24, 1}, {25, 1},
                                 {30000, 1001}, {30, 1},   {50, 1},  {60000, 1001}, {60, 1}};
    // Codes outside 1 to 8 map to entry 0, so a bad code gives a numerator of 0 and a denominator
    // of 1.
    return code >= 1 && code <= 8 ? rates[code] : rates[0];
}
}  // namespace

int Sequence::frame_rate_num() const {
    // With an extension the numerator is multiplied by n + 1 and the denominator by d + 1. For
    // example, n = 1 and d = 0 doubles the code's rate.
    return code_rate(header.frame_rate_code).num * (extension ? extension->frame_rate_extension_n + 1 : 1);
}

int Sequence::frame_rate_den() const {
    return code_rate(header.frame_rate_code).den * (extension ? extension->frame_rate_extension_d + 1 : 1);
}

std::string TimeCode::text() const {
    char out[32];
    // The separator before the picture count is ';' when drop_frame_flag is set, so hours 1,
    // minutes 2, seconds 3 and pictures 4 print as "01:02:03;04" with the flag set.
    std::snprintf(out, sizeof out, "%02d:%02d:%02d%c%02d", hours, minutes, seconds,
                  drop_frame_flag ? ';' : ':', pictures);
    return out;
}

char Picture::type_letter() const {
    switch (picture_coding_type) {
    case I_PICTURE: return 'I';
    case P_PICTURE: return 'P';
    case B_PICTURE: return 'B';
    case D_PICTURE: return 'D';
    default: return '?';
    }
}

int Picture::structure() const {
    // A picture with no coding extension, as in MPEG-1, counts as a frame picture.
    return coding_extension ? coding_extension->picture_structure : FRAME_PICTURE;
}

int Gop::frame_count() const {
    // A field pair counts as one frame, because the second field is left out.
    return static_cast<int>(std::count_if(pictures.begin(), pictures.end(),
                                          [](const Picture& p) { return !p.second_field; }));
}

int64_t Stream::frame_count() const {
    int64_t frames = 0;
    for (const Gop& g : gops) frames += g.frame_count();
    return frames;
}

std::vector<int> Stream::gop_lengths() const {
    std::vector<int> lengths;
    for (const Gop& g : gops) lengths.push_back(g.frame_count());
    return lengths;
}

std::vector<int64_t> Stream::gop_start_frames() const {
    std::vector<int64_t> frames;
    for (const Gop& g : gops)
        if (!g.pictures.empty() && g.pictures.front().picture_coding_type == I_PICTURE)
            frames.push_back(g.pictures.front().display_index);
    return frames;
}

std::vector<const Picture*> Stream::pictures() const {
    std::vector<const Picture*> all;
    for (const Gop& g : gops)
        for (const Picture& p : g.pictures) all.push_back(&p);
    return all;
}

std::vector<const Picture*> Stream::pictures_in_display_order() const {
    std::vector<const Picture*> all = pictures();
    // A stable sort keeps the two fields of a frame, which share a display index, in their coded
    // order.
    std::stable_sort(all.begin(), all.end(), [](const Picture* a, const Picture* b) {
        return a->display_index < b->display_index;
    });
    return all;
}

std::string Stream::coded_types() const {
    std::string types;
    for (const Picture* p : pictures()) types += p->type_letter();
    return types;
}

std::string Stream::display_types() const {
    std::string types;
    for (const Picture* p : pictures_in_display_order()) types += p->type_letter();
    return types;
}

int64_t Stream::displayed_fields() const {
    int64_t fields = 0;
    for (const Picture* p : pictures()) {
        // Each field picture adds one field, so a pair adds two.
        if (p->is_field()) {
            fields += 1;
            continue;
        }
        const Sequence& s = sequences[static_cast<size_t>(p->sequence)];
        const bool progressive_sequence = s.extension && s.extension->progressive_sequence;
        const bool rff = p->coding_extension && p->coding_extension->repeat_first_field;
        const bool tff = p->coding_extension && p->coding_extension->top_field_first;
        // For a frame in a progressive sequence, repeat_first_field with top_field_first adds 6
        // fields, repeat_first_field alone adds 4, and neither adds 2. An interlaced frame adds 3
        // with repeat_first_field and 2 without.
        if (progressive_sequence)
            fields += rff ? (tff ? 6 : 4) : 2;
        else
            fields += rff ? 3 : 2;
    }
    return fields;
}

Stream parse_stream(std::span<const uint8_t> bytes) { return Parser(bytes).run(); }

Stream parse_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Stream s;
        s.error = "cannot read " + path;
        return s;
    }
    // Reads the whole file into memory. A failure to open or a bad read gives a Stream holding
    // only the error message.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        Stream s;
        s.error = "cannot read " + path;
        return s;
    }
    return parse_stream(bytes);
}

}  // namespace qv::test::mpeg2
