/*
 * Builds the encoder's configuration from the loaded settings record and turns it back into log
 * lines. config_from_settings first refuses any value the reader could not hold as written. It
 * then copies the paths and validates the bitrates, quantizer and custom matrices, ending with one
 * line in error at the first failure. Remaining numbers are clamped into range, and quantizer
 * adjustments are recorded in notes. describe reads only the finished record and lists those notes
 * right after the input line.
 */
#include "companions/encoder/encoder_config.h"

#include <algorithm>
#include <cstdio>

#include "builtin_matrices.h"
#include "numbers.h"
#include "settings_file.h"
#include "text.h"

namespace qvenc {

namespace {

// An entry text as the encoder reads it: an integer clamped into its range, or the fallback when
// the text is no number (the reader only ever stores numbers there).
int entry_int(const std::string& text, int low, int high, int fallback) {
    // Example: "40" with range 1..36 gives 36, and "abc" gives the fallback.
    int32_t v = 0;
    if (!qv::read_int(text, v)) return fallback;
    return std::clamp<int>(v, low, high);
}

bool entry_real(const std::string& text, double& out) { return qv::read_real(text, out); }

// Anything longer than the 95 characters the buffer holds is cut short by snprintf.
std::string format(const char* fmt, double a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

// Why the encoder refuses a value the settings reader could not take as written (the pages take
// the reading rules' default instead: an encode must not quietly use a value other than the
// one asked for).
std::string unread_value_error(const qv::Settings::UnreadValue& u) {
    // The line starts with the keyword and its text as written, so an empty value reads as the
    // keyword followed by "without a value".
    std::string line = std::string(qv::keyword_text(u.keyword)) + " " +
                       (u.text.empty() ? std::string("without a value") : u.text);
    switch (u.keyword) {
        case qv::kw::PROFILE: return line + " names no profile (fast, normal or best)";
        case qv::kw::ASPECT: return line + " names no aspect ratio (1:1, 4:3, 16:9 or 2.21:1)";
        case qv::kw::CPU: return line + " names no processor extension (auto, mmx, sse2 or sse3)";
        case qv::kw::SCANMETHOD: return line + " names no scan method (zigzag or alt)";
        case qv::kw::MATRIX: return line + " names none of the built-in matrices";
        case qv::kw::DC_PREC: return line + " is not a DC precision (8, 9, 10 or 11)";
        case qv::kw::CQ:
        case qv::kw::CQ_MAXBITRATE: return line + " is not a usable quantizer (1 to 31)";
        default: break;
    }
    return line + " cannot be used";
}

// Checks entries from index first onward. The custom intra matrix is checked from 1 because its
// entry 0 is overwritten before the check.
bool matrix_valid(const qv::MatrixValues& m, std::size_t first) {
    for (std::size_t i = first; i < m.size(); ++i)
        if (m[i] < 1 || m[i] > 255) return false;
    return true;
}

}  // namespace

const char* profile_name(qv::Profile profile) {
    switch (profile) {
        case qv::Profile::fast: return "fast";
        case qv::Profile::best: return "best";
        case qv::Profile::normal: break;
    }
    return "normal";
}

bool config_from_settings(const qv::Settings& s, EncoderConfig& c, std::string& error) {
    // The record is reset on every call, so any field this function leaves alone keeps the
    // EncoderConfig default.
    c = EncoderConfig{};
    if (!s.unread_values.empty()) {
        // Only the first unread value is reported, however many there are.
        error = unread_value_error(s.unread_values.front());
        return false;
    }
    c.input_path = s.input_valid ? s.input_path : std::string();
    c.output_path = s.output_set ? s.output_path : std::string();
    c.log_path = s.log_set ? s.log_path : std::string();

    c.profile = s.profile;
    c.constant_quant = s.constant_quant;
    c.vbv = s.vbv_check;
    // The average is checked only in bitrate mode. With a constant quantizer, bitrate_kbps keeps
    // its default and plays no part in the peak.
    if (!c.constant_quant) {
        c.bitrate_kbps = s.avg_bitrate_value;
        if (c.bitrate_kbps < MIN_BITRATE_KBPS || c.bitrate_kbps > MAX_BITRATE_KBPS) {
            error = "*BITRATE " + std::to_string(c.bitrate_kbps) + " kb/s is outside " +
                    std::to_string(MIN_BITRATE_KBPS) + ".." + std::to_string(MAX_BITRATE_KBPS);
            return false;
        }
    }
    // An absent *MAXBITRATE line means the record's default; a peak below the average is raised
    // to it, as the settings reader does for a line that is there.
    c.max_bitrate_kbps = std::max(s.max_bitrate_value, c.constant_quant ? 0 : c.bitrate_kbps);
    if (c.max_bitrate_kbps > MAX_BITRATE_KBPS) {
        error = "*MAXBITRATE " + std::to_string(c.max_bitrate_kbps) + " kb/s is above " +
                std::to_string(MAX_BITRATE_KBPS);
        return false;
    }
    if (c.constant_quant) {
        // Unlike the factors below, an unreadable quantizer ends the call instead of falling back.
        if (!entry_real(s.cq_value, c.quantizer)) {
            error = "*CQ value \"" + s.cq_value + "\" is not a usable quantizer";
            return false;
        }
        // MPEG-2's linear quantizer scale runs from 1 to 31; the entry holds more.
        if (c.quantizer < 1.0 || c.quantizer > 31.0) {
            // Example: 40 becomes 31 with the note "constant quantizer 40.000 is outside 1 to 31:
            // 31 used", and 0.5 becomes 1.
            const double used = std::clamp(c.quantizer, 1.0, 31.0);
            c.notes.push_back(format("constant quantizer %.3f", c.quantizer) +
                              format(" is outside 1 to 31: %.0f used", used));
            c.quantizer = used;
        }
        // Unreadable factors fall back to 1.0 and are then held to 0.5..4.0, so a factor of 6
        // becomes 4.
        if (!entry_real(s.cq_p_factor, c.p_factor)) c.p_factor = 1.0;
        if (!entry_real(s.cq_b_factor, c.b_factor)) c.b_factor = 1.0;
        c.p_factor = std::clamp(c.p_factor, 0.5, 4.0);
        c.b_factor = std::clamp(c.b_factor, 0.5, 4.0);
        // Without *CQ_MAXBITRATE nothing holds the quantizer back.
        if (!s.cq_max_bitrate) c.max_bitrate_kbps = 0;
        // A peak kept for the constant quantizer must reach the slowest accepted average. 0 means
        // no peak and passes.
        if (c.max_bitrate_kbps > 0 && c.max_bitrate_kbps < MIN_BITRATE_KBPS) {
            error = "*MAXBITRATE " + std::to_string(c.max_bitrate_kbps) + " kb/s is below " +
                    std::to_string(MIN_BITRATE_KBPS);
            return false;
        }
    }
    c.bias = entry_int(s.vbr_bias, 0, 100, 0);
    // The bias maps linearly onto 0.1..1.0: 0 gives 0.1, 50 gives 0.55 and 100 gives 1.0. An
    // unreadable bias counts as 0.
    c.qcompress = 0.1 + 0.9 * c.bias / 100.0;

    c.auto_gop = s.auto_gop;
    // Automatic GOP stores 0 here, and the run later takes the length from the source format. A
    // fixed length is held to 1..36, with 15 as the fallback.
    c.gop_length = s.auto_gop ? 0 : entry_int(s.gop_length, 1, 36, 15);
    // Automatic GOP: two B-frames in a row, none at fast, where they would cost more time than
    // the plain P-frame chain.
    c.b_frames = s.auto_gop ? (s.profile == qv::Profile::fast ? 0 : 2)
                            : entry_int(s.b_frames, 0, 2, 2);
    c.scene_change = s.scene_change;
    c.closed_gops = s.closed_gops;
    // The chapter array is read from index 1. With a chapter_count of 3, entries 1 to 3 are
    // copied, and a count above MAX_CHAPTERS is cut down to it.
    const int count = std::clamp(s.chapter_count, 0, qv::MAX_CHAPTERS);
    c.chapters.assign(s.chapters.begin() + 1, s.chapters.begin() + 1 + count);
    c.last_iframe = s.last_iframe;

    c.dc_precision = std::clamp(s.dc_precision, 8, 11);
    c.aspect = s.aspect_ratio;
    c.pulldown = s.pulldown;
    // With pulldown the stream is never marked interlaced, and top field first can only be set for
    // an interlaced stream.
    c.interlaced = s.interlaced && !s.pulldown;
    c.top_field_first = c.interlaced && s.field_order == qv::FieldOrder::top_first;
    c.alternate_scan = s.scan_method == qv::ScanMethod::alternate;
    // Each part is clamped on its own, so 75 minutes become 59 rather than carrying into the
    // hours. Unreadable parts become 0.
    c.timecode = {entry_int(s.timecode_hours, 0, 23, 0), entry_int(s.timecode_minutes, 0, 59, 0),
                  entry_int(s.timecode_seconds, 0, 59, 0), entry_int(s.timecode_frames, 0, 59, 0)};
    c.sequence_end_code = s.seq_endcode;

    if (s.builtin_matrix == qv::CUSTOM_MATRIX) {
        c.matrix_name = "custom";
        c.intra = s.custom_intra;
        c.non_intra = s.custom_non_intra;
        // The intra DC coefficient has its own precision; its matrix entry is always 8.
        c.intra[0] = 8;
        // Any custom value outside 1..255 fails the whole call; these values are never clamped.
        if (!matrix_valid(c.intra, 1) || !matrix_valid(c.non_intra, 0)) {
            error = "*CUSTOMMATRIX holds a value outside 1..255";
            return false;
        }
    } else {
        const qv::BuiltinMatrix* m = qv::builtin_matrix_for(s.builtin_matrix);
        // A selector without a built-in matrix falls back to selector 1, so a non-custom setting
        // always gets a matrix from the built-in tables.
        if (!m) m = qv::builtin_matrix_for(1);
        c.matrix_name = qv::matrix_file_name(m->selector);
        c.intra = *m->intra;
        c.non_intra = *m->non_intra;
    }

    // Only whether *FRAMES was seen is stored here. The numbers are checked against the source
    // later by frames_in_range.
    c.frames_given = s.seen[qv::kw::FRAMES];
    c.first_frame = s.start_frame_value;
    c.last_frame = s.end_frame_value;

    c.preview = s.preview;
    c.wait_seconds = entry_int(s.wait_seconds, 0, 99, 5);
    c.shutdown = s.shutdown;
    c.cpu = s.cpu;
    c.adaptive_matrix = s.adaptive_matrix;
    return true;
}

std::vector<std::string> describe(const EncoderConfig& c) {
    // Both tables are indexed by the enum's integer value, so their order must match the order of
    // qv::AspectRatio and qv::Cpu.
    static const char* const ASPECTS[] = {"?", "1:1", "4:3", "16:9", "2.21:1"};
    static const char* const CPUS[] = {"auto", "mmx", "sse2", "sse3"};
    auto yes = [](bool b) { return b ? std::string("yes") : std::string("no"); };
    std::vector<std::string> out;
    out.push_back("input: " + c.input_path);
    for (const std::string& note : c.notes) out.push_back("note: " + note);
    out.push_back("output: " + c.output_path);
    out.push_back("log: " + (c.log_path.empty() ? std::string("(none)") : c.log_path));
    // The pass count comes from two_pass(): two passes unless the profile is fast or the quantizer
    // is constant.
    out.push_back(std::string("profile: ") + profile_name(c.profile) +
                  (c.two_pass() ? " (two passes)" : " (one pass)"));
    if (c.constant_quant) {
        out.push_back(format("constant quantizer: %.3f", c.quantizer) +
                      format(", P factor %.2f", c.p_factor) + format(", B factor %.2f", c.b_factor));
    } else {
        out.push_back("average bitrate: " + std::to_string(c.bitrate_kbps) + " kb/s");
        out.push_back("bias: " + std::to_string(c.bias) + format(" (complexity following %.2f)", c.qcompress));
    }
    // A peak of 0 is shown as none, as left by a constant quantizer without *CQ_MAXBITRATE.
    out.push_back("maximum bitrate: " +
                  (c.max_bitrate_kbps > 0 ? std::to_string(c.max_bitrate_kbps) + " kb/s"
                                          : std::string("none")));
    out.push_back("VBV buffer: " + (c.vbv ? std::to_string(DVD_VBV_BUFFER_BITS) + " bits"
                                          : std::string("not checked")));
    out.push_back("GOP: " + (c.auto_gop ? std::string("automatic")
                                        : std::to_string(c.gop_length) + " frames") +
                  ", " + std::to_string(c.b_frames) + " B-frames, scene change " +
                  yes(c.scene_change) + ", closed GOPs " + yes(c.closed_gops));
    out.push_back("chapters: " + std::to_string(c.chapters.size()));
    out.push_back("last I-frame: " + yes(c.last_iframe));
    out.push_back("dc precision: " + std::to_string(c.dc_precision));
    out.push_back(std::string("aspect: ") + ASPECTS[static_cast<int>(c.aspect)]);
    out.push_back("interlaced: " + yes(c.interlaced) +
                  (c.interlaced ? (c.top_field_first ? ", top field first" : ", bottom field first")
                                : std::string()));
    out.push_back(std::string("scan: ") + (c.alternate_scan ? "alternate" : "zigzag"));
    out.push_back("3:2 pulldown: " + yes(c.pulldown));
    char tc[48];
    // Printed as HH:MM:SS:FF with two digits each, for example 01:02:03:04.
    std::snprintf(tc, sizeof tc, "%02d:%02d:%02d:%02d", c.timecode[0], c.timecode[1],
                  c.timecode[2], c.timecode[3]);
    out.push_back(std::string("time code: ") + tc);
    out.push_back("sequence end code: " + yes(c.sequence_end_code));
    out.push_back("matrix: " + c.matrix_name);
    out.push_back("frames: " + (c.frames_given ? std::to_string(c.first_frame) + " to " +
                                                     std::to_string(c.last_frame)
                                               : std::string("the whole source")));
    out.push_back("preview: " + yes(c.preview) + ", wait: " + std::to_string(c.wait_seconds) +
                  " s, shutdown: " + yes(c.shutdown) + ", cpu: " + CPUS[static_cast<int>(c.cpu)] +
                  ", adaptive matrix: " + yes(c.adaptive_matrix));
    return out;
}

}  // namespace qvenc
