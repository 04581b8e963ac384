#include "settings/settings_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/enabling.h"
#include "platform/files.h"
#include "settings/defaults.h"
#include "settings/matrix_names.h"
#include "settings/numbers.h"
#include "settings/record_reader.h"
#include "settings/text.h"

namespace qv {

namespace {

constexpr const char* PROGRAM_FILE_MISSING = " QV.ini not found, using default GUI settings";
constexpr const char* OPEN_ERROR = " error openening ini file";
constexpr const char* PROCESSING_ERROR = " error processing ini file:";
constexpr const char* PROGRAM_FILE_DONE = " QV.ini successfully processed";
constexpr const char* USER_FILE_DONE = " USER ini file successfully processed";
constexpr const char* PROJECT_FILES_MISSING =
    ", ERROR, invalid D2V project, can't find the VOB/MPEG files";
constexpr const char* PROJECT_VERSION_MISMATCH =
    ", ERROR, invalid D2V project, DGIndex/DGDecode mismatch, D2V project must be file format "
    "version 6, 10, 11, 12 or 13";
constexpr const char* INPUT_MISSING = ", WARNING, input file not found";

// A path keyword's value must start within this many columns of its window.
constexpr std::size_t PATH_START_LIMIT = 99;

// What the number and word keywords read, kept until the file has been read to its end.
struct ReadValues {
    int32_t frames[2] = {0, 0};
    double cq = 0;
    double cq_max = 0;
    int32_t bitrate = 0;
    int32_t max_bitrate = 0;
    int profile = 2;
    int aspect = 3;
    double p_factor = 1;
    double b_factor = 1;
    int cpu = 0;
    int32_t gop[2] = {15, 2};
    int32_t dc_precision = 9;
    int32_t timecode[4] = {0, 0, 0, 0};
    int32_t bias = 0;
    int32_t wait = 5;
    int scan = 0;
};

// The quantizer as the entry shows it: three decimals in six columns, asterisks when it does not
// fit.
std::string quantizer_text(double q) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", q);
    if (std::strlen(buf) > 6) return "******";
    return buf;
}

// A bitrate as its entry shows it: six columns, asterisks when it does not fit.
std::string bitrate_text(int32_t value) {
    std::string t = int_text(value);
    return t.size() > 6 ? std::string("******") : t;
}

// The spin position (1..32) whose factor is nearest; on equal distance the lower one.
int factor_position(double factor) {
    double f = std::clamp(factor, cq_factor_table[1], cq_factor_table[CQ_FACTOR_POSITIONS]);
    int best = 1;
    double best_distance = std::fabs(f - cq_factor_table[1]);
    for (int i = 2; i <= CQ_FACTOR_POSITIONS; ++i) {
        double d = std::fabs(f - cq_factor_table[static_cast<std::size_t>(i)]);
        if (d < best_distance - 1e-9) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

std::string factor_text(int position) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", cq_factor_table[static_cast<std::size_t>(position)]);
    return buf;
}

class SettingsReader {
public:
    SettingsReader(Core& core, RecordReader& file) : core_(core), s_(core.settings), file_(file) {}

    enum class Stop { end, error, input_named };

    // Reads records up to the end, the first processing error (tag_ tells where) or an *INFILE
    // line naming an existing file, which the caller classifies before it reads on.
    Stop read_on() {
        if (input_pending_) {
            input_pending_ = false;
            take_classification();
        }
        std::string_view record;
        for (;;) {
            tag_ = nullptr;
            RecordReader::Status status = file_.next(record);
            if (status == RecordReader::Status::end) return Stop::end;
            if (status == RecordReader::Status::error) return Stop::error;
            if (!handle(record)) return Stop::error;
            if (input_pending_) return Stop::input_named;
        }
    }

    const char* tag() const { return tag_; }
    const ReadValues& values() const { return v_; }

private:
    bool handle(std::string_view record) {
        raw_.fill(' ');
        std::memcpy(raw_.data(), record.data(), std::min(record.size(), raw_.size()));
        for (std::size_t i = 0; i < raw_.size(); ++i) upper_[i] = ascii_upper(raw_[i]);
        std::string_view upper(upper_.data(), upper_.size());
        const KeywordInfo* k = match_keyword(upper);
        if (!k) return true;
        switch (k->kind) {
            case ValueKind::flag: mark(k->code); return true;
            case ValueKind::path: return handle_path(*k);
            case ValueKind::word: handle_word(*k); return true;
            case ValueKind::numbers:
            case ValueKind::following: break;
        }
        tag_ = k->error_tag;
        if (k->code == kw::CUSTOMMATRIX) return read_custom_matrix();
        NumberScanner in(window(upper, *k));
        if (k->code == kw::CHAPTER) return read_chapters(in);
        if (!read_numbers(k->code, in)) return false;
        const bool held =
            (k->code != kw::DC_PREC || (v_.dc_precision >= 8 && v_.dc_precision <= 11)) &&
            (k->code != kw::CQ || quantizer_text(v_.cq) != "******") &&
            (k->code != kw::CQ_MAXBITRATE || quantizer_text(v_.cq_max) != "******");
        note_value(*k, held);
        mark(k->code);
        return true;
    }

    // Keeps the value of a line the record does not hold as written; a later line of the same
    // keyword that it holds replaces it.
    void note_value(const KeywordInfo& k, bool held) {
        auto& notes = s_.unread_values;
        std::erase_if(notes, [&](const Settings::UnreadValue& n) { return n.keyword == k.code; });
        if (held) return;
        std::string_view text = window(std::string_view(raw_.data(), raw_.size()), k);
        const std::size_t start = text.find_first_not_of(' ');
        text = start == std::string_view::npos ? std::string_view()
                                               : trim_trailing(text.substr(start));
        notes.push_back({k.code, std::string(text)});
    }

    static std::string_view window(std::string_view record, const KeywordInfo& k) {
        return record.substr(k.first_column - 1, k.last_column - k.first_column + 1);
    }

    void mark(int code) { s_.seen[static_cast<std::size_t>(code)] = true; }

    // False when the path runs on past its window: a cut path names another file.
    bool handle_path(const KeywordInfo& k) {
        const std::string_view record(raw_.data(), raw_.size());
        std::string_view w = window(record, k);
        std::size_t start = w.find_first_not_of(' ');
        if (start == std::string_view::npos || start >= PATH_START_LIMIT) return true;
        if (file_.cut() || !trim_trailing(record.substr(k.last_column)).empty()) {
            tag_ = k.error_tag;
            return false;
        }
        std::string_view path = trim_trailing(w.substr(start));
        if (k.code == kw::OUTFILE) {
            s_.output_path = fit_path(path);
            s_.output_set = true;
            mark(k.code);
        } else if (k.code == kw::LOGFILE) {
            s_.log_path = fit_path(path);
            s_.log_set = true;
            mark(k.code);
        } else {
            handle_input(path);
        }
        return true;
    }

    // The last *INFILE line decides: each one starts from "no input". A file that exists waits
    // for the caller's classification.
    void handle_input(std::string_view path) {
        SourceState& src = core_.source;
        s_.input_path = fit_path(path);
        s_.input_valid = false;
        s_.input_exists = false;
        s_.d2v_problem = 0;
        s_.refused_input_path.clear();
        s_.seen[kw::INFILE] = false;
        src.is_script = src.is_project = false;
        if (path.find('\0') != std::string_view::npos || !file_exists(s_.input_path)) return;
        s_.input_exists = true;
        src.project_files_found = src.project_version_ok = true;
        input_pending_ = true;
    }

    // The reader relies on two answers of the classification; both are true for an input that
    // is no project.
    void take_classification() {
        const SourceState& src = core_.source;
        if (!src.project_files_found || !src.project_version_ok) {
            s_.refused_input_path = s_.input_path;
            s_.input_path.clear();
            s_.input_valid = false;
            s_.input_opened = false;
            s_.d2v_problem = src.project_files_found ? 1 : 2;
            return;
        }
        s_.input_valid = true;
        mark(kw::INFILE);
    }

    void handle_word(const KeywordInfo& k) {
        if (k.code == kw::MATRIX) s_.builtin_matrix = 1;
        const std::size_t first = k.first_column - 1;
        for (std::size_t offset = 0; offset < k.word_limit; ++offset) {
            const std::size_t column = first + offset;
            for (std::size_t i = 0; i < k.word_count; ++i) {
                const WordInfo& w = k.words[i];
                std::size_t n = std::strlen(w.word);
                if (column + n <= upper_.size() && std::memcmp(upper_.data() + column, w.word, n) == 0) {
                    apply_word(k.code, w.value);
                    note_value(k, true);
                    mark(k.code);
                    return;
                }
            }
        }
        note_value(k, false);
    }

    void apply_word(int code, int value) {
        switch (code) {
            case kw::PROFILE: v_.profile = value; break;
            case kw::ASPECT: v_.aspect = value; break;
            case kw::CPU: v_.cpu = value; break;
            case kw::SCANMETHOD: v_.scan = value; break;
            case kw::MATRIX: s_.builtin_matrix = value; break;
            default: break;
        }
    }

    bool read_numbers(int code, NumberScanner& in) {
        switch (code) {
            case kw::FRAMES: return in.next_int(v_.frames[0]) && in.next_int(v_.frames[1]);
            case kw::CQ: return in.next_real(v_.cq);
            case kw::CQ_MAXBITRATE: return in.next_real(v_.cq_max);
            case kw::BITRATE:
                if (!in.next_int(v_.bitrate)) return false;
                s_.last_read_bitrate = v_.bitrate;
                return true;
            case kw::MAXBITRATE: return in.next_int(v_.max_bitrate);
            case kw::CQ_PFACTOR: return in.next_real(v_.p_factor);
            case kw::CQ_BFACTOR: return in.next_real(v_.b_factor);
            case kw::GOP: return in.next_int(v_.gop[0]) && in.next_int(v_.gop[1]);
            case kw::DC_PREC: return in.next_int(v_.dc_precision);
            case kw::TIMECODE: {
                static constexpr int32_t limits[4] = {23, 59, 59, 59};
                for (int i = 0; i < 4; ++i) {
                    if (!in.next_int(v_.timecode[i])) return false;
                    v_.timecode[i] = std::clamp(v_.timecode[i], 0, limits[i]);
                }
                return true;
            }
            case kw::BIAS:
                if (!in.next_int(v_.bias)) return false;
                v_.bias = std::clamp(v_.bias, 0, 100);
                return true;
            case kw::WAIT:
                if (!in.next_int(v_.wait)) return false;
                v_.wait = std::clamp(v_.wait, 0, 99);
                return true;
            default: return false;
        }
    }

    // `count` integers from the lines that follow, any number per line, blank lines skipped.
    bool read_following(int32_t* out, std::size_t count) {
        std::size_t got = 0;
        std::string_view record;
        while (got < count) {
            if (file_.next(record) != RecordReader::Status::record) return false;
            NumberScanner in(record);
            while (got < count && in.next_int(out[got])) ++got;
            if (got < count && !in.at_end()) return false;
        }
        return true;
    }

    // The list is taken only when it was read whole; a failing block leaves the earlier list.
    bool read_chapters(NumberScanner& in) {
        int32_t count = 0;
        if (!in.next_int(count)) return false;
        count = std::min(count, MAX_CHAPTERS);
        if (count > 0) {
            chapter_values_.resize(static_cast<std::size_t>(count));
            if (!read_following(chapter_values_.data(), chapter_values_.size())) return false;
        } else {
            // A negative count reads no values and empties the list.
            count = 0;
        }
        const std::size_t n = static_cast<std::size_t>(count);
        const std::size_t old = static_cast<std::size_t>(std::max(s_.chapter_count, 0));
        std::copy_n(chapter_values_.begin(), n, s_.chapters.begin() + 1);
        if (old > n) std::fill(s_.chapters.begin() + 1 + static_cast<std::ptrdiff_t>(n),
                               s_.chapters.begin() + 1 + static_cast<std::ptrdiff_t>(old), 0);
        s_.chapter_count = count;
        mark(kw::CHAPTER);
        return true;
    }

    bool read_custom_matrix() {
        std::array<int32_t, 2 * MATRIX_CELLS> values{};
        if (!read_following(values.data(), values.size())) return false;
        std::copy_n(values.begin(), MATRIX_CELLS, s_.custom_intra.begin());
        std::copy_n(values.begin() + MATRIX_CELLS, MATRIX_CELLS, s_.custom_non_intra.begin());
        mark(kw::CUSTOMMATRIX);
        return true;
    }

    Core& core_;
    Settings& s_;
    RecordReader& file_;
    ReadValues v_;
    const char* tag_ = nullptr;
    bool input_pending_ = false;
    std::array<char, RECORD_COLUMNS> raw_{};
    std::array<char, RECORD_COLUMNS> upper_{};
    std::vector<int32_t> chapter_values_;
};

void enable_constant_quantization(Core& core, double quantizer) {
    Settings& s = core.settings;
    s.constant_quant = true;
    s.cq_value = quantizer_text(quantizer);
    s.max_bitrate_enabled = false;
    s.bitrate_choice_enabled = false;
}

void apply_factor(Core& core, double factor, std::string& text, adv::Id spin) {
    int position = factor_position(factor);
    text = factor_text(position);
    core.ui.advanced.set_position(spin, position);
}

bool seen(const Settings& s, int code) { return s.seen[static_cast<std::size_t>(code)]; }

// The input, output and log files: the buttons show the names.
void apply_file_names(Core& core) {
    Settings& s = core.settings;
    MainPageModel& m = core.ui.main;
    if (seen(s, kw::INFILE)) {
        m.set_text(mainp::INPUT, "input: " + shorten_path(s.input_path));
        s.output_button_usable = true;
    }
    if (seen(s, kw::OUTFILE)) {
        s.output_button_usable = true;
        m.set_text(mainp::OUTPUT, "output: " + shorten_path(s.output_path));
        s.output_chosen = true;
    }
    if (s.input_valid) s.log_button_usable = true;
    if (seen(s, kw::LOGFILE)) {
        s.log_button_usable = true;
        m.set_text(mainp::LOG, "log: " + shorten_path(s.log_path));
    }
}

void apply_frame_range(Settings& s, const ReadValues& v) {
    if (!seen(s, kw::FRAMES)) return;
    s.start_frame = int_text(v.frames[0]);
    s.end_frame = int_text(v.frames[1]);
    s.start_frame_value = v.frames[0];
    s.end_frame_value = v.frames[1];
    int64_t n = int64_t{v.frames[1]} - v.frames[0] + 1;
    s.frames_to_encode = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// Bitrates, or constant quantization with its factors; *CQ_MAXBITRATE after *CQ, so its
// quantizer wins.
void apply_rate_control(Core& core, const ReadValues& v) {
    Settings& s = core.settings;
    if (seen(s, kw::CQ)) enable_constant_quantization(core, v.cq);
    if (seen(s, kw::BITRATE)) {
        s.avg_bitrate = bitrate_text(v.bitrate);
        s.avg_bitrate_value = v.bitrate;
    }
    if (seen(s, kw::MAXBITRATE)) {
        int32_t max = std::max(v.max_bitrate, s.last_read_bitrate);
        s.max_bitrate = bitrate_text(max);
        s.max_bitrate_value = max;
    }
    if (seen(s, kw::CQ_MAXBITRATE)) {
        enable_constant_quantization(core, v.cq_max);
        s.cq_max_bitrate = true;
        s.max_bitrate_enabled = true;
    }
    if (seen(s, kw::CQ_PFACTOR)) apply_factor(core, v.p_factor, s.cq_p_factor, adv::P_FACTOR_SPIN);
    if (seen(s, kw::CQ_BFACTOR)) apply_factor(core, v.b_factor, s.cq_b_factor, adv::B_FACTOR_SPIN);
    if (seen(s, kw::BIAS)) s.vbr_bias = int_text(v.bias);
}

// A fixed GOP structure, brought into its spins' ranges.
void apply_gop(Core& core, const ReadValues& v) {
    Settings& s = core.settings;
    AdvancedPageModel& a = core.ui.advanced;
    if (!seen(s, kw::GOP)) return;
    s.auto_gop = false;
    int32_t gop = std::clamp(v.gop[0], 1, 36);
    int32_t b = std::clamp(v.gop[1], 0, 2);
    s.gop_length = int_text(gop);
    s.b_frames = int_text(b);
    a.set_position(adv::GOP_SPIN, gop);
    a.set_position(adv::B_FRAMES_SPIN, b);
}

// The options that are one field each; a word outside its choices leaves the default.
void apply_encoder_options(Settings& s, const ReadValues& v) {
    if (seen(s, kw::PROFILE)) {
        if (v.profile == 1) s.profile = Profile::fast;
        if (v.profile == 2) s.profile = Profile::normal;
        if (v.profile == 4) s.profile = Profile::best;
    }
    if (seen(s, kw::ASPECT) && v.aspect >= 1 && v.aspect <= 4)
        s.aspect_ratio = static_cast<AspectRatio>(v.aspect);
    if (seen(s, kw::LASTIFRAME)) s.last_iframe = true;
    if (seen(s, kw::PREVIEW)) s.preview = true;
    if (seen(s, kw::CPU) && v.cpu >= 0 && v.cpu <= 3) s.cpu = static_cast<Cpu>(v.cpu);
    if (seen(s, kw::DC_PREC) && v.dc_precision >= 8 && v.dc_precision <= 11)
        s.dc_precision = v.dc_precision;
    if (seen(s, kw::TIMECODE)) {
        s.timecode_hours = int_text(v.timecode[0]);
        s.timecode_minutes = int_text(v.timecode[1]);
        s.timecode_seconds = int_text(v.timecode[2]);
        s.timecode_frames = int_text(v.timecode[3]);
    }
    if (seen(s, kw::CLOSEDGOPS)) s.closed_gops = true;
    if (seen(s, kw::NOVBV)) s.vbv_check = false;
    if (seen(s, kw::NOSCD)) s.scene_change = false;
    if (seen(s, kw::ADAPTIVEMATRIX)) s.adaptive_matrix = true;
    if (seen(s, kw::WAIT)) s.wait_seconds = int_text(v.wait);
    if (seen(s, kw::NOSEQ_ENDCODE)) s.seq_endcode = false;
    if (seen(s, kw::SHUTDOWN)) s.shutdown = true;
}

// A built-in matrix, or the custom pair (which wins when the file names both); the caller
// redraws the cells.
void apply_matrix(Core& core) {
    Settings& s = core.settings;
    MatrixPageModel& mx = core.ui.matrix;
    if (seen(s, kw::MATRIX)) {
        s.matrix_mode = MatrixMode::builtin;
        std::string_view name = matrix_shown_name(s.builtin_matrix);
        mx.set_text(mtx::COMBO, name);
        for (int i = 0; i < BUILTIN_MATRIX_COUNT; ++i)
            if (name == MATRIX_LIST_NAMES[static_cast<std::size_t>(i)])
                mx.set_selection(mtx::COMBO, i);
    }
    if (seen(s, kw::CUSTOMMATRIX)) {
        s.matrix_mode = MatrixMode::custom;
        s.builtin_matrix = CUSTOM_MATRIX;
    }
}

// Interlacing, field order and scan method; pulldown comes last and overrides them.
void apply_fields(Settings& s, const ReadValues& v) {
    if (seen(s, kw::INTERLACED)) {
        s.interlaced = true;
        s.scan_method = ScanMethod::alternate;
        s.field_order = FieldOrder::top_first;
    }
    if (seen(s, kw::SCANMETHOD))
        s.scan_method = v.scan == 1 ? ScanMethod::alternate : ScanMethod::zigzag;
    if (seen(s, kw::TFF)) s.field_order = FieldOrder::top_first;
    if (seen(s, kw::BFF)) s.field_order = FieldOrder::bottom_first;
    if (seen(s, kw::PULLDOWN)) {
        s.pulldown = true;
        s.interlaced = false;
        s.field_order = FieldOrder::bottom_first;
        s.scan_method = ScanMethod::zigzag;
    }
}

// Applies what was seen, in a fixed order whatever the order of the file: within each step later
// keywords override earlier ones, and the steps touch separate fields.
void apply_read(Core& core, const ReadValues& v) {
    apply_file_names(core);
    apply_frame_range(core.settings, v);
    apply_rate_control(core, v);
    apply_gop(core, v);
    apply_encoder_options(core.settings, v);
    apply_matrix(core);
    apply_fields(core.settings, v);
    // The caller's page refresh settles the bitrate choice again by the enabling rule.
    core.settings.bitrate_choice_enabled = false;
}

// After a processing error nothing of the file counts.
void discard_read(Core& core) {
    Settings& s = core.settings;
    s.seen.fill(false);
    s.unread_values.clear();
    s.input_valid = s.output_set = s.log_set = false;
    s.input_path.clear();
    s.output_path.clear();
    s.log_path.clear();
    s.input_exists = false;
    s.input_opened = false;
    s.d2v_problem = 0;
    core.source.is_script = core.source.is_project = false;
}

// False for a file that is plainly no settings file: one larger than any the program writes or
// one holding NUL bytes (a video, a program, a disk image picked by mistake). A file that cannot
// be examined passes: the open below reports it.
bool looks_like_settings_text(const std::string& path) {
    RecordReader::Vetting v = RecordReader::vet_text(path, MAX_SETTINGS_FILE_BYTES);
    return v != RecordReader::Vetting::too_large && v != RecordReader::Vetting::binary;
}

// Every step that ends the load: its message replaces the line, the enabled states follow.
void show_done(Core& core, std::string_view message) {
    core.show(message);
    apply_enabled_states(core);
    core.ui.notify_all();
}

}  // namespace

struct SettingsLoad::Reading {
    explicit Reading(Core& core) : reader(core, file) {}
    RecordReader file;
    SettingsReader reader;
};

SettingsLoad::SettingsLoad(Core& core, SettingsFile source)
    : core_(core),
      source_(source),
      path_(trimmed(source == SettingsFile::program ? core.settings.qv_ini_path
                                                    : core.settings.user_ini_path)) {}

SettingsLoad::~SettingsLoad() = default;

bool SettingsLoad::start() {
    Settings& s = core_.settings;
    // A wrong pick must not wipe the user's settings: refuse it before the reset.
    if (!looks_like_settings_text(path_)) {
        show_done(core_, OPEN_ERROR);
        result_ = LoadResult::open_failed;
        done_ = true;
        return false;
    }
    s.input_path.clear();
    s.output_path.clear();
    s.log_path.clear();
    s.seen.fill(false);
    s.unread_values.clear();
    s.input_valid = s.output_set = s.log_set = false;
    s.input_exists = false;
    s.d2v_problem = 0;
    reset_to_defaults(core_);
    s.chapter_count = 0;
    std::fill(s.chapters.begin(), s.chapters.end(), 0);
    return true;
}

SettingsLoad::Step SettingsLoad::read() {
    if (done_) return Step::done;
    Settings& s = core_.settings;
    if (!reading_) {
        if (source_ == SettingsFile::program && !file_exists(path_)) {
            show_done(core_, PROGRAM_FILE_MISSING);
            result_ = LoadResult::not_found;
            done_ = true;
            return Step::done;
        }
        reading_ = std::make_unique<Reading>(core_);
        if (!reading_->file.open(path_)) {
            s.seen.fill(false);
            show_done(core_, OPEN_ERROR);
            result_ = LoadResult::open_failed;
            done_ = true;
            return Step::done;
        }
    }

    const SettingsReader::Stop stop = reading_->reader.read_on();
    if (stop == SettingsReader::Stop::input_named) return Step::input_named;
    reading_->file.close();
    done_ = true;
    if (stop == SettingsReader::Stop::error) {
        discard_read(core_);
        const char* tag = reading_->reader.tag();
        show_done(core_, std::string(PROCESSING_ERROR) + (tag ? tag : ""));
        result_ = LoadResult::processing_error;
        return Step::done;
    }

    core_.show(source_ == SettingsFile::program ? PROGRAM_FILE_DONE : USER_FILE_DONE);
    if (s.d2v_problem == 2) core_.show(PROJECT_FILES_MISSING, true);
    if (s.d2v_problem == 1) core_.show(PROJECT_VERSION_MISMATCH, true);
    if (!s.input_exists) core_.show(INPUT_MISSING, true);
    result_ = LoadResult::processed;
    return Step::done;
}

void SettingsLoad::apply() {
    if (result_ != LoadResult::processed || !reading_) return;
    apply_read(core_, reading_->reader.values());
    apply_enabled_states(core_);
    core_.ui.notify_all();
}

}  // namespace qv
