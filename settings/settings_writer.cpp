#include "settings/settings_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "settings/matrix_names.h"
#include "settings/numbers.h"
#include "settings/text.h"

namespace qv {

namespace {

constexpr const char* WRITE_OK = " file successfully written";
constexpr const char* WRITE_ERROR = " error writing ini file";
constexpr const char* WRITE_ABORTED = " QV.ini write aborted, invalid CQ value, not a number";
constexpr const char* SHOW_ABORTED = " show QV.ini aborted, invalid CQ value, not a number";

// Receives the finished lines; the file and the list differ only in where they go and how long a
// path value may be.
class LineSink {
public:
    explicit LineSink(std::size_t path_limit) : path_limit_(path_limit) {}
    virtual ~LineSink() = default;
    LineSink(const LineSink&) = delete;
    LineSink& operator=(const LineSink&) = delete;
    virtual void line(std::string_view text) = 0;
    std::size_t path_limit() const { return path_limit_; }

private:
    std::size_t path_limit_;
};

class FileSink : public LineSink {
public:
    explicit FileSink(std::string& out) : LineSink(PATH_CAPACITY), out_(out) {}
    void line(std::string_view text) override {
        out_.append(trim_trailing(text));
        out_.push_back('\n');
    }

private:
    std::string& out_;
};

class ListSink : public LineSink {
public:
    explicit ListSink(std::vector<std::string>& out)
        : LineSink(LIST_LINE_CAPACITY - 1), out_(out) {}
    void line(std::string_view text) override { out_.push_back(fit(text, LIST_LINE_CAPACITY)); }

private:
    std::vector<std::string>& out_;
};

// Builds one line at a time: the keyword (from the shared keyword table) in 18 columns, then the
// value.
class LineBuilder {
public:
    explicit LineBuilder(LineSink& sink) : sink_(sink) { buffer_.reserve(600); }

    void flag(int keyword) { sink_.line(keyword_text(keyword)); }

    void value(int keyword, std::string_view value) {
        buffer_.assign(keyword_text(keyword));
        if (buffer_.size() < KEYWORD_FIELD) buffer_.append(KEYWORD_FIELD - buffer_.size(), ' ');
        buffer_.append(value);
        sink_.line(buffer_);
    }

    void path(int keyword, std::string_view path) {
        std::string_view p = trim_trailing(path);
        value(keyword, p.substr(0, std::min(p.size(), sink_.path_limit())));
    }

    void plain(std::string_view text) { sink_.line(text); }

private:
    LineSink& sink_;
    std::string buffer_;
};

// An entry's text left-aligned, cut to `width` characters, without trailing blanks.
std::string_view left_text(std::string_view text, std::size_t width = ENTRY_CAPACITY) {
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    return trim_trailing(text.substr(0, std::min(text.size(), width)));
}

std::string_view digits(char (&buf)[16], long long value) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::string_view(buf, static_cast<std::size_t>(end - buf));
}

// Two entries as one value: "first second", each cut to 8 characters.
std::string pair_text(std::string_view first, std::string_view second) {
    std::string v(left_text(first, 8));
    v += ' ';
    v += left_text(second, 8);
    return v;
}

// What a pass over the record leaves in it. Showing the list ("current QV.ini") keeps what the
// user typed; writing the file also stores the values it wrote into their entries (GOP, bias,
// wait, time code).
enum class Pass { show_list, write_file };

// The lines of the record in the file's order, one step per group of keywords.
class SettingsLines {
public:
    SettingsLines(Settings& s, LineSink& sink, Pass pass)
        : s_(s), out_(sink), store_(pass == Pass::write_file) {}

    void file_names() {
        if (s_.input_valid) out_.path(kw::INFILE, s_.input_path);
        if (s_.output_set) out_.path(kw::OUTFILE, s_.output_path);
        if (s_.log_set) out_.path(kw::LOGFILE, s_.log_path);
    }

    void bitrates() {
        if (!s_.constant_quant) out_.value(kw::BITRATE, left_text(s_.avg_bitrate));
        if (s_.max_bitrate_enabled) out_.value(kw::MAXBITRATE, left_text(s_.max_bitrate));
    }

    // Unlike the other values, the numeric frame range is stored by both passes, the list's
    // too: it always has been, and callers may rely on it.
    void frame_range() {
        int32_t first = 0, last = 0;
        if (!read_int(s_.start_frame, first) || !read_int(s_.end_frame, last)) return;
        s_.start_frame_value = first;
        s_.end_frame_value = last;
        out_.value(kw::FRAMES, pair_text(s_.start_frame, s_.end_frame));
    }

    void profile_and_aspect() {
        if (s_.profile == Profile::fast) out_.value(kw::PROFILE, "fast");
        if (s_.profile == Profile::best) out_.value(kw::PROFILE, "best");
        switch (s_.aspect_ratio) {
            case AspectRatio::square: out_.value(kw::ASPECT, "1:1"); break;
            case AspectRatio::four_three: out_.value(kw::ASPECT, "4:3"); break;
            case AspectRatio::two_two_one: out_.value(kw::ASPECT, "2.21:1"); break;
            case AspectRatio::sixteen_nine: break;
        }
    }

    void gop() {
        if (s_.auto_gop) return;
        // An entry that does not read as a number is written (and shown) as its default.
        int32_t gop = 0, b = 0;
        std::string gop_text = read_int(s_.gop_length, gop) ? s_.gop_length : std::string("15");
        std::string b_text = read_int(s_.b_frames, b) ? s_.b_frames : std::string("2");
        if (store_) {
            s_.gop_length = gop_text;
            s_.b_frames = b_text;
        }
        out_.value(kw::GOP, pair_text(gop_text, b_text));
    }

    // False when the quantizer does not read: the lines end before it.
    bool quantizer() {
        if (!s_.constant_quant) return true;
        double q = 0;
        if (!read_real(s_.cq_value, q)) return false;
        out_.value(s_.cq_max_bitrate ? kw::CQ_MAXBITRATE : kw::CQ, left_text(s_.cq_value));
        if (s_.cq_p_factor.find("1.00") == std::string::npos)
            out_.value(kw::CQ_PFACTOR, left_text(s_.cq_p_factor, 4));
        if (s_.cq_b_factor.find("1.00") == std::string::npos)
            out_.value(kw::CQ_BFACTOR, left_text(s_.cq_b_factor, 4));
        return true;
    }

    void dc_precision() {
        if (s_.dc_precision == 8 || s_.dc_precision == 10 || s_.dc_precision == 11)
            out_.value(kw::DC_PREC, digits(buf_, s_.dc_precision));
    }

    void fields_and_scan() {
        if (s_.interlaced) {
            out_.flag(kw::INTERLACED);
            out_.flag(s_.field_order == FieldOrder::top_first ? kw::TFF : kw::BFF);
        }
        if (s_.scan_method == ScanMethod::zigzag && s_.interlaced)
            out_.value(kw::SCANMETHOD, "zigzag");
        if (s_.scan_method == ScanMethod::alternate && !s_.interlaced)
            out_.value(kw::SCANMETHOD, "alt");
    }

    void stream_switches() {
        if (!s_.scene_change) out_.flag(kw::NOSCD);
        if (!s_.vbv_check) out_.flag(kw::NOVBV);
        if (s_.closed_gops) out_.flag(kw::CLOSEDGOPS);
        if (!s_.seq_endcode) out_.flag(kw::NOSEQ_ENDCODE);
    }

    void bias() {
        if (s_.constant_quant) return;
        int32_t bias = clamped_entry(s_.vbr_bias, 0, 100, 0);
        if (bias >= 1) out_.value(kw::BIAS, digits(buf_, bias));
    }

    void encoder_switches() {
        if (s_.adaptive_matrix) out_.flag(kw::ADAPTIVEMATRIX);
        if (s_.pulldown) out_.flag(kw::PULLDOWN);
        if (s_.last_iframe) out_.flag(kw::LASTIFRAME);
        if (s_.preview) out_.flag(kw::PREVIEW);
    }

    void timecode() {
        int32_t tc[4] = {clamped_entry(s_.timecode_hours, 0, 23, 0),
                         clamped_entry(s_.timecode_minutes, 0, 59, 0),
                         clamped_entry(s_.timecode_seconds, 0, 59, 0),
                         clamped_entry(s_.timecode_frames, 0, 59, 0)};
        if (tc[0] + tc[1] + tc[2] + tc[3] < 1) return;
        std::string v;
        for (int32_t t : tc) v += right_aligned(t, 3);
        out_.value(kw::TIMECODE, left_text(v, 12));
    }

    void matrix() {
        if (s_.matrix_mode == MatrixMode::builtin) {
            std::string_view name = matrix_file_name(s_.builtin_matrix);
            if (!name.empty()) out_.value(kw::MATRIX, name);
            return;
        }
        out_.flag(kw::CUSTOMMATRIX);
        matrix_rows(s_.custom_intra);
        out_.plain("");
        matrix_rows(s_.custom_non_intra);
    }

    void cpu() {
        switch (s_.cpu) {
            case Cpu::mmx: out_.value(kw::CPU, "mmx"); break;
            case Cpu::sse2: out_.value(kw::CPU, "sse2"); break;
            case Cpu::sse3: out_.value(kw::CPU, "sse3"); break;
            case Cpu::automatic: break;
        }
    }

    void wait_and_shutdown() {
        int32_t wait = clamped_entry(s_.wait_seconds, 0, 99, 5);
        if (wait != 5) out_.value(kw::WAIT, digits(buf_, wait));
        if (s_.shutdown) out_.flag(kw::SHUTDOWN);
    }

    void chapters() {
        if (s_.chapter_count < 1) return;
        int32_t count = std::min(s_.chapter_count, MAX_CHAPTERS);
        out_.value(kw::CHAPTER, digits(buf_, count));
        for (int32_t i = 1; i <= count; ++i)
            out_.plain(digits(buf_, s_.chapters[static_cast<std::size_t>(i)]));
    }

private:
    // An entry read as an integer and clamped; an entry that does not read counts as its
    // default. Writing the file stores the value back into the entry as the file gets it; the
    // list only shows it, so an entry the user is still editing (a negative minute, say) stays
    // as typed.
    int32_t clamped_entry(std::string& entry, int32_t low, int32_t high, int32_t fallback) {
        int32_t v = fallback;
        if (read_int(entry, v)) v = std::clamp(v, low, high);
        if (store_) entry = int_text(v);
        return v;
    }

    void matrix_rows(const MatrixValues& m) {
        for (int r = 0; r < 8; ++r) {
            std::string row;
            for (int c = 0; c < 8; ++c)
                row += right_aligned(m[static_cast<std::size_t>(r * 8 + c)], 4);
            out_.plain(row);
        }
    }

    Settings& s_;
    LineBuilder out_;
    const bool store_;
    char buf_[16];
};

// Every line for the record, in the file's order. False when an invalid quantizer ended the lines
// early.
bool emit_lines(Core& core, LineSink& sink, Pass pass) {
    SettingsLines lines(core.settings, sink, pass);
    lines.file_names();
    lines.bitrates();
    lines.frame_range();
    lines.profile_and_aspect();
    lines.gop();
    if (!lines.quantizer()) return false;
    lines.dc_precision();
    lines.fields_and_scan();
    lines.stream_switches();
    lines.bias();
    lines.encoder_switches();
    lines.timecode();
    lines.matrix();
    lines.cpu();
    lines.wait_and_shutdown();
    lines.chapters();
    return true;
}

// ", *OUTFILE path longer than 491 characters" for the first path the file would hold that its
// line cannot (it would be read back cut); empty when every path fits.
std::string path_beyond_its_line(const Settings& s) {
    const struct {
        bool written;
        const std::string& path;
        int keyword;
    } paths[] = {{s.input_valid, s.input_path, kw::INFILE},
                 {s.output_set, s.output_path, kw::OUTFILE},
                 {s.log_set, s.log_path, kw::LOGFILE}};
    for (const auto& p : paths) {
        const std::size_t room = path_room(p.keyword);
        if (p.written && trim_trailing(p.path).size() > room)
            return ", " + std::string(keyword_text(p.keyword)) + " path longer than " +
                   std::to_string(room) + " characters";
    }
    return {};
}

}  // namespace

bool settings_file_text(Core& core, std::string& text) {
    text.clear();
    FileSink sink(text);
    return emit_lines(core, sink, Pass::write_file);
}

void write_settings(Core& core, SettingsFile target) {
    Settings& s = core.settings;
    s.ini_write_ok = true;
    if (const std::string long_path = path_beyond_its_line(s); !long_path.empty()) {
        core.show(WRITE_ERROR + long_path);
        s.ini_write_ok = false;
        return;
    }
    std::string text;
    if (s.chapter_count > 0) text.reserve(static_cast<std::size_t>(s.chapter_count) * 8 + 4096);
    if (!settings_file_text(core, text)) {
        core.show(WRITE_ABORTED);
        s.ini_write_ok = false;
        return;
    }
    const std::string& path = target == SettingsFile::program ? s.qv_ini_path : s.user_ini_path;
    if (!write_file_atomic(trimmed(path), text)) {
        core.show(WRITE_ERROR);
        s.ini_write_ok = false;
        return;
    }
    core.show(WRITE_OK);
}

bool render_settings_list(Core& core) {
    PageModel& page = core.ui.advanced;
    page.clear_entries(adv::QV_INI_LIST);
    page.set_redraw(adv::QV_INI_LIST, false);
    std::vector<std::string> lines;
    ListSink sink(lines);
    bool complete = emit_lines(core, sink, Pass::show_list);
    page.set_entries(adv::QV_INI_LIST, std::move(lines));
    page.set_redraw(adv::QV_INI_LIST, true);
    if (!complete) core.show(SHOW_ABORTED);
    return complete;
}

}  // namespace qv
