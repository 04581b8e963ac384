#include "companions/encoder/stream_fix.h"

#include <cstring>
#include <string_view>

namespace qvenc {

namespace {

// Start code values (the byte after 00 00 01).
constexpr uint8_t PICTURE_START = 0x00;
constexpr uint8_t SLICE_FIRST = 0x01;
constexpr uint8_t SLICE_LAST = 0xAF;
constexpr uint8_t USER_DATA = 0xB2;
constexpr uint8_t SEQUENCE_HEADER = 0xB3;
constexpr uint8_t EXTENSION_START = 0xB5;
constexpr uint8_t SEQUENCE_END = 0xB7;
constexpr uint8_t GROUP_START = 0xB8;

constexpr int SEQUENCE_EXTENSION_ID = 1;
constexpr int PICTURE_CODING_EXTENSION_ID = 8;

// Bytes from a header's start code to the end of the last field that is read or rewritten.
constexpr size_t SEQUENCE_HEADER_BYTES = 12;      // up to the marker after bit_rate_value
constexpr size_t SEQUENCE_EXTENSION_BYTES = 10;   // up to frame_rate_extension_d
constexpr size_t GOP_HEADER_BYTES = 8;            // time_code, closed_gop, broken_link
constexpr size_t PICTURE_HEADER_BYTES = 8;        // up to vbv_delay
constexpr size_t CODING_EXTENSION_BYTES = 9;      // up to composite_display_flag

constexpr size_t NONE = static_cast<size_t>(-1);

constexpr int FRAME_PICTURE = 3;
constexpr int I_PICTURE = 1;
constexpr int CHROMA_420 = 1;

constexpr int64_t SECONDS_PER_DAY = 24 * 60 * 60;

// Where the headers of one coded picture stand in its packet.
struct PacketLayout {
    size_t sequence_header = NONE;
    size_t sequence_extension = NONE;
    size_t gop_header = NONE;
    size_t picture_header = NONE;
    size_t coding_extension = NONE;
};

// The offset of the next start code prefix (00 00 01) at or after `from`, or `size`.
size_t next_start_code(const uint8_t* data, size_t size, size_t from) {
    // Each 01 byte found (memchr is fast on the long runs of coded data) is checked for the two
    // zeros before it.
    for (size_t i = from + 2; i < size;) {
        const void* one = std::memchr(data + i, 1, size - i);
        if (!one) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0) return i - 2;
        ++i;
    }
    return size;
}

std::string at_byte(std::string_view what, size_t offset) {
    return std::string(what) + " at byte " + std::to_string(offset);
}

// Reads the packet's start codes into `layout`, checking that they come in the order of a coded
// picture: [sequence header, sequence extension, extensions] [GOP header] picture header, picture
// coding extension, extensions, slices, and at most a sequence end code as the last four bytes.
// User data may stand between them. Returns an empty text or what is wrong.
std::string read_layout(const uint8_t* data, size_t size, PacketLayout& layout) {
    if (size == 0) return "empty packet";
    size_t at = next_start_code(data, size, 0);
    if (at == size) return "no start code in the packet";
    for (size_t i = 0; i < at; ++i)
        if (data[i] != 0) return "bytes before the first start code";

    enum class Stage { start, sequence, gop, picture, slices } stage = Stage::start;
    int slices = 0;
    while (at < size) {
        const size_t next = next_start_code(data, size, at + 3);
        if (at + 4 > size) return at_byte("start code cut short", at);
        const uint8_t code = data[at + 3];
        const size_t length = next - at;
        auto needs = [&](size_t bytes, std::string_view what) -> std::string {
            return length < bytes ? at_byte(std::string(what) + " cut short", at) : std::string();
        };
        std::string fault;
        if (code == SEQUENCE_HEADER) {
            if (stage != Stage::start) return at_byte("sequence header after the picture's start", at);
            fault = needs(SEQUENCE_HEADER_BYTES, "sequence header");
            layout.sequence_header = at;
            stage = Stage::sequence;
        } else if (code == EXTENSION_START) {
            fault = needs(5, "extension");
            if (!fault.empty()) return fault;
            const int id = data[at + 4] >> 4;
            if (stage == Stage::sequence && layout.sequence_extension == NONE) {
                if (id != SEQUENCE_EXTENSION_ID)
                    return at_byte("sequence header without a sequence extension", at);
                fault = needs(SEQUENCE_EXTENSION_BYTES, "sequence extension");
                layout.sequence_extension = at;
            } else if (stage == Stage::picture && layout.coding_extension == NONE) {
                if (id != PICTURE_CODING_EXTENSION_ID)
                    return at_byte("picture without a picture coding extension", at);
                fault = needs(CODING_EXTENSION_BYTES, "picture coding extension");
                layout.coding_extension = at;
            } else if (stage != Stage::sequence && stage != Stage::picture) {
                return at_byte("extension out of place", at);
            }
        } else if (code == USER_DATA) {
            if (stage == Stage::slices) return at_byte("user data among the slices", at);
        } else if (code == GROUP_START) {
            if (stage != Stage::start && stage != Stage::sequence)
                return at_byte("GOP header after the picture's start", at);
            if (stage == Stage::sequence && layout.sequence_extension == NONE)
                return at_byte("sequence header without a sequence extension", at);
            fault = needs(GOP_HEADER_BYTES, "GOP header");
            layout.gop_header = at;
            stage = Stage::gop;
        } else if (code == PICTURE_START) {
            if (stage == Stage::picture || stage == Stage::slices)
                return at_byte("second picture in the packet", at);
            if (stage == Stage::sequence && layout.sequence_extension == NONE)
                return at_byte("sequence header without a sequence extension", at);
            fault = needs(PICTURE_HEADER_BYTES, "picture header");
            layout.picture_header = at;
            stage = Stage::picture;
        } else if (code >= SLICE_FIRST && code <= SLICE_LAST) {
            if (stage != Stage::picture && stage != Stage::slices)
                return at_byte("slice outside a picture", at);
            if (layout.coding_extension == NONE)
                return at_byte("picture without a picture coding extension", at);
            stage = Stage::slices;
            ++slices;
        } else if (code == SEQUENCE_END) {
            if (next != size || length != 4) return at_byte("sequence end code inside the packet", at);
            if (stage != Stage::slices) return at_byte("sequence end code before the slices", at);
        } else {
            return at_byte("unexpected start code " + std::to_string(code), at);
        }
        if (!fault.empty()) return fault;
        at = next;
    }
    if (layout.picture_header == NONE) return "no picture in the packet";
    if (slices == 0) return "picture with no slice";
    return std::string();
}

uint8_t with_bit(uint8_t byte, uint8_t mask, bool on) {
    return static_cast<uint8_t>(on ? byte | mask : byte & ~mask);
}

// The bytes a fix rewrites, written only once the whole packet has been checked, so that a
// refused packet stays as it came.
class Rewrites {
public:
    Rewrites(uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t get(size_t at) const {
        for (size_t i = 0; i < count_; ++i)
            if (at_[i] == at) return value_[i];
        return data_[at];
    }
    void set(size_t at, uint8_t value) {
        for (size_t i = 0; i < count_; ++i)
            if (at_[i] == at) {
                value_[i] = value;
                return;
            }
        at_[count_] = at;
        value_[count_++] = value;
    }
    void set_bit(size_t at, uint8_t mask, bool on) { set(at, with_bit(get(at), mask, on)); }
    // A start code prefix (00 00 01) that the new bytes would form: every rewritten byte lies
    // inside a header, after its start code and before the next one, so any prefix touching it
    // is new and would cut the header in two for every reader. Its offset, or NONE.
    size_t start_code_made() const {
        for (size_t i = 0; i < count_; ++i)
            for (size_t p = at_[i] >= 2 ? at_[i] - 2 : 0; p <= at_[i] && p + 2 < size_; ++p)
                if (get(p) == 0 && get(p + 1) == 0 && get(p + 2) == 1) return p;
        return NONE;
    }
    void apply() const {
        for (size_t i = 0; i < count_; ++i) data_[at_[i]] = value_[i];
    }

private:
    // Two bytes of the sequence, two of the picture coding extension, four of the GOP header.
    static constexpr size_t MOST = 8;
    uint8_t* data_;
    size_t size_;
    size_t at_[MOST] = {};
    uint8_t value_[MOST] = {};
    size_t count_ = 0;
};

// Frames per second that a time code counts at a frame_rate_code (with the extension's n and d).
int time_code_rate(int frame_rate_code, int extension_n, int extension_d) {
    static constexpr int NOMINAL[16] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
    const int nominal = NOMINAL[frame_rate_code & 15];
    return (nominal * (extension_n + 1) + (extension_d + 1) / 2) / (extension_d + 1);
}

// top_field_first and repeat_first_field of a film frame in the 3:2 pattern by display order;
// the fields it shows are 3, 2, 3, 2.
struct PulldownFlags {
    bool top_field_first;
    bool repeat_first_field;
};
constexpr PulldownFlags PULLDOWN_PATTERN[4] = {{true, true}, {false, false}, {false, true},
                                               {true, false}};
constexpr int64_t PULLDOWN_FIELDS_BEFORE[4] = {0, 3, 5, 8};

// Display frames (at the flagged rate) shown before film frame `index`: the frame that holds its
// first field.
int64_t pulldown_display_position(int64_t index) {
    return ((index / 4) * 10 + PULLDOWN_FIELDS_BEFORE[index % 4]) / 2;
}

}  // namespace

StreamFixer::StreamFixer(const StreamFixOptions& options) : options_(options) {}

bool StreamFixer::ends_with_end_code(const uint8_t* data, size_t size) {
    return size >= 4 && data[size - 4] == 0 && data[size - 3] == 0 && data[size - 2] == 1 &&
           data[size - 1] == SEQUENCE_END;
}

bool StreamFixer::fix_packet(uint8_t* data, size_t size, int64_t display_index, bool close_gop,
                             std::string& error) {
    auto refuse = [&](const std::string& fault) {
        error = "stream fix, display frame " + std::to_string(display_index) + ": " + fault;
        return false;
    };
    if (data == nullptr && size > 0) return refuse("no packet data");
    if (display_index < 0) return refuse("negative display index");
    PacketLayout layout;
    if (std::string fault = read_layout(data, size, layout); !fault.empty()) return refuse(fault);

    // Everything is checked before the first bit changes, so that a refused packet stays as it
    // came and the fixer keeps the state of the last good one.
    bool have_sequence = have_sequence_;
    int rate = time_code_rate_;
    int chroma_format = chroma_format_;
    if (layout.sequence_header != NONE) {
        const uint8_t* q = data + layout.sequence_header;
        const uint8_t* x = data + layout.sequence_extension;
        const int frame_rate_code = q[7] & 15;
        if (frame_rate_code < 1 || frame_rate_code > 8)
            return refuse(at_byte("frame_rate_code " + std::to_string(frame_rate_code),
                                  layout.sequence_header));
        if (options_.pulldown && frame_rate_code != 1 && frame_rate_code != 2)
            return refuse("pulldown needs a 23.976 or 24 frame rate, the stream has "
                          "frame_rate_code " + std::to_string(frame_rate_code));
        // 23.976 and 24 are flagged as 29.97 and 30.
        const int shown_code = options_.pulldown ? frame_rate_code + 3 : frame_rate_code;
        rate = time_code_rate(shown_code, (x[9] >> 5) & 3, x[9] & 31);
        chroma_format = (x[5] >> 1) & 3;
        have_sequence = true;
    }
    if (!have_sequence && (options_.pulldown || layout.gop_header != NONE))
        return refuse("picture before any sequence header");

    const uint8_t* p = data + layout.picture_header;
    const int temporal_reference = (p[4] << 2) | (p[5] >> 6);
    const int picture_type = (p[5] >> 3) & 7;
    const uint8_t* e = data + layout.coding_extension;
    const int structure = e[6] & 3;
    const bool frame_pred_frame_dct = (e[7] & 0x40) != 0;

    if (close_gop && layout.gop_header == NONE) return refuse("no GOP header to close");
    // Pictures shown before the I-frame were coded with prediction from the GOP before.
    if (close_gop && temporal_reference != 0)
        return refuse(std::to_string(temporal_reference) +
                      " pictures before the GOP's I-frame may refer to the previous GOP;"
                      " it cannot be closed");
    if (layout.gop_header != NONE && picture_type != I_PICTURE)
        return refuse("GOP that does not begin with an I-frame");
    if (layout.gop_header != NONE && temporal_reference > display_index)
        return refuse("GOP would begin before the first frame");
    // A progressive frame may not use field prediction or field DCT.
    if (options_.pulldown && (structure != FRAME_PICTURE || !frame_pred_frame_dct))
        return refuse(std::string("pulldown needs frames coded progressively, the picture is ") +
                      (structure != FRAME_PICTURE ? "a field" : "coded with field prediction"));

    Rewrites rewrites(data, size);
    // The sequence: flagged at the display rate and not progressive, so that pictures may repeat
    // fields.
    if (layout.sequence_header != NONE && options_.pulldown) {
        const size_t rate_byte = layout.sequence_header + 7;
        const uint8_t q7 = data[rate_byte];
        rewrites.set(rate_byte, static_cast<uint8_t>((q7 & 0xF0) | ((q7 & 15) + 3)));
        rewrites.set_bit(layout.sequence_extension + 5, 0x08, false);
    }

    if (options_.pulldown) {
        const PulldownFlags flags = PULLDOWN_PATTERN[display_index % 4];
        const size_t flags_byte = layout.coding_extension + 7;
        rewrites.set_bit(flags_byte, 0x80, flags.top_field_first);
        rewrites.set_bit(flags_byte, 0x02, flags.repeat_first_field);
        // chroma_420_type follows progressive_frame
        rewrites.set_bit(flags_byte, 0x01, chroma_format == CHROMA_420);
        rewrites.set_bit(layout.coding_extension + 8, 0x80, true);  // progressive_frame
    }

    if (layout.gop_header != NONE) {
        // The GOP's first frame in display order: B-frames of an open GOP that are coded after
        // its I-frame may be shown before it.
        const int64_t first = display_index - temporal_reference;
        const int64_t position = options_.pulldown ? pulldown_display_position(first) : first;
        const int64_t start =
            ((static_cast<int64_t>(options_.timecode_hours) * 60 + options_.timecode_minutes) * 60 +
             options_.timecode_seconds) * rate + options_.timecode_frames;
        const int64_t per_day = SECONDS_PER_DAY * rate;
        int64_t frames = ((start > 0 ? start : 0) + position) % per_day;
        const int pictures = static_cast<int>(frames % rate);
        frames /= rate;
        const int seconds = static_cast<int>(frames % 60);
        const int minutes = static_cast<int>(frames / 60 % 60);
        const int hours = static_cast<int>(frames / 3600);

        const uint8_t* g = data + layout.gop_header;
        const bool closed = close_gop || (g[7] & 0x40) != 0;
        // drop_frame_flag 0, hours 5, minutes 6, marker 1, seconds 6, pictures 6, closed_gop,
        // broken_link 0; the remaining five bits are the zero stuffing before the next start code.
        const uint32_t bits = ((static_cast<uint32_t>(hours) & 31) << 26) |
                              ((static_cast<uint32_t>(minutes) & 63) << 20) | (1u << 19) |
                              ((static_cast<uint32_t>(seconds) & 63) << 13) |
                              ((static_cast<uint32_t>(pictures) & 63) << 7) |
                              (closed ? 1u << 6 : 0u);
        rewrites.set(layout.gop_header + 4, static_cast<uint8_t>(bits >> 24));
        rewrites.set(layout.gop_header + 5, static_cast<uint8_t>(bits >> 16));
        rewrites.set(layout.gop_header + 6, static_cast<uint8_t>(bits >> 8));
        rewrites.set(layout.gop_header + 7, static_cast<uint8_t>((g[7] & 0x1F) | (bits & 0xE0)));
    }

    // Headers that keep only the fields the syntax gives them cannot come to this (a marker bit
    // or a required value keeps every byte that is rewritten from being a zero or a one), but
    // reserved values or bytes after a header's fields can.
    if (const size_t made = rewrites.start_code_made(); made != NONE)
        return refuse(at_byte("the fix would make a start code", made));
    rewrites.apply();

    have_sequence_ = have_sequence;
    time_code_rate_ = rate;
    chroma_format_ = chroma_format;
    return true;
}

std::vector<uint8_t> StreamFixer::finish(bool last_packet_ends_with_end_code,
                                         size_t& drop_tail) const {
    drop_tail = 0;
    if (!options_.sequence_end_code) {
        if (last_packet_ends_with_end_code) drop_tail = 4;
        return {};
    }
    if (last_packet_ends_with_end_code) return {};
    return {0, 0, 1, SEQUENCE_END};
}

}  // namespace qvenc
