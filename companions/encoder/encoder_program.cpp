/*
 * Runs one encode driven by QV.ini and reports it through the exit code, stderr, an optional log
 * and a progress observer. run_encoder builds a Run and calls go(), which works strictly in order.
 * It reads the settings snapshot held by ProgramFiles, opens the log past its guards and builds
 * the EncoderConfig. It then opens the input, checks the frame range, plans the pictures, opens
 * the output, picks a frame reader and calls encode_stream. Every failure goes through fail(),
 * which writes to stderr and the log and returns the exit code. The output is committed only after
 * a successful encode, and otherwise abandoned.
 */
#include "companions/encoder/encoder_program.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "companions/encoder/encode_plan.h"
#include "companions/encoder/encoder_config.h"
#include "companions/encoder/matrix_plugin_host.h"
#include "companions/encoder/mpeg2_encode.h"
#include "companions/encoder/output_file.h"
#include "core.h"
#include "files.h"
#include "frame_fetch.h"
#include "held_file.h"
#include "input_classification.h"
#include "project_source.h"
#include "qv_version.h"
#include "script_source.h"
#include "settings_reader.h"
#include "source_properties.h"
#include "system.h"
#include "text.h"

namespace qvenc {

namespace {

// Examples: "a.log" gives ".", "/a.log" gives "/" and "x/y/a.log" gives "x/y".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names, through links and relative folders: its folder made absolute, and
// its name. Empty when the folder does not exist.
std::string resolved_name(const std::string& path) {
    // Only the folder is resolved, so the file itself need not exist yet. The buffer realpath
    // allocates is released with std::free.
    char* folder = ::realpath(folder_of(path).c_str(), nullptr);
    if (!folder) return std::string();
    std::string whole = std::string(folder) + "/" + name_of(path);
    std::free(folder);
    return whole;
}

// Whether two paths name one file: the same file where both exist, or the same name in the
// same folder (one of them not written yet).
bool same_file(const std::string& a, const std::string& b) {
    // stat follows links, so a link and its target compare equal by device and inode. When either
    // file is missing, the resolved folder-plus-name strings are compared instead, so "out.log"
    // and "./out.log" still match.
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const std::string ra = resolved_name(a);
    return !ra.empty() && ra == resolved_name(b);
}

// The plain text log of *LOGFILE; without one, lines go nowhere.
class EncoderLog {
public:
    // A file the log must never replace, and what it is ("the input file").
    struct Guarded {
        std::string path;
        std::string what;
    };

    // The FILE owns the descriptor from fdopen, so closing it closes both.
    ~EncoderLog() {
        if (file_) std::fclose(file_);
    }

    // The log is written as the program writes its files: a new file in the log's folder that
    // then takes the name, so nothing is written through a link and no other name of the old
    // file changes. Refused (false, `refused` set) when the name is a link, no regular file, or
    // one of the `guarded` files; false with `refused` clear when it cannot be written.
    bool open(const std::string& path, const std::vector<Guarded>& guarded, std::string& error,
              bool& refused) {
        // Set first, so every return before the temporary file is made reports a refusal. A path
        // that does not exist passes the lstat checks.
        refused = true;
        struct stat st {};
        // lstat is used rather than stat so that a link is seen as a link and not as its target.
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                error = "the log file " + path + " is a link; the log is never written through one";
                return false;
            }
            if (!S_ISREG(st.st_mode)) {
                error = "the log file " + path +
                        (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
                return false;
            }
        }
        for (const Guarded& g : guarded) {
            if (!g.path.empty() && same_file(path, g.path)) {
                error = "the log file " + path + " is " + g.what + "; the log never replaces it";
                return false;
            }
        }
        refused = false;
        // For "/tmp/a.log" the pattern is "/tmp/.a.log.logXXXXXX". mkostemp replaces the six X's,
        // and the file lands in the same folder, so the rename below stays on one file system.
        std::string pattern = folder_of(path) + "/." + name_of(path) + ".logXXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        // umask can only be read by setting it, so it is set and restored. The permissions are
        // then widened from mkostemp's owner-only mode to what a plain creation would give.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        // The rename replaces an existing log in one step. On failure the temporary name is
        // removed, so no stray file is left behind.
        if (::rename(name.data(), path.c_str()) != 0) {
            error = std::strerror(errno);
            ::unlink(name.data());
            ::close(fd);
            return false;
        }
        // On success the FILE takes over fd. If fdopen fails, the descriptor is closed here
        // instead.
        file_ = ::fdopen(fd, "w");
        if (!file_) {
            ::close(fd);
            error = std::strerror(errno);
            return false;
        }
        return true;
    }
    // Returns -1 when no log is open. The descriptor is passed to the matrix plugin's crash
    // handler.
    int fd() const { return file_ ? ::fileno(file_) : -1; }
    void line(const std::string& text) {
        // Without an open log every line is dropped, so callers never need to check.
        if (!file_) return;
        std::fprintf(file_, "%s\n", text.c_str());
        // Flushed line by line, so the log is complete up to the last line written even if the
        // process ends abruptly.
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

std::string clock_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string number(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// What the program's message line said, without its leading blank and line breaks.
std::string message_of(const qv::Core& core) {
    // Line breaks become spaces and leading blanks and commas are dropped, so " , file opened\n"
    // becomes "file opened ".
    std::string m = core.message.message_text();
    for (char& ch : m)
        if (ch == '\n' || ch == '\r') ch = ' ';
    std::size_t first = m.find_first_not_of(" ,");
    return first == std::string::npos ? std::string() : m.substr(first);
}

// Reads frames into the program's own frame store. index counts from the range start, so index 0
// is source frame first_. The planes are handed out with pitches width and width/2.
class StoreReader : public FrameReader {
public:
    StoreReader(qv::Core& core, int32_t first) : core_(core), first_(first) {}
    bool read(int64_t index, PlaneView& p, std::string& error) override {
        const int64_t n = first_ + index;
        const int rc = qv::fetch_frame(core_, static_cast<int>(n));
        if (rc != 0) return unreadable(n, rc, error);
        const int w = core_.source.width;
        p = {core_.frames->y, core_.frames->u, core_.frames->v, w, w / 2};
        return true;
    }

protected:
    // Shared by the readers so that every failed frame reports its source frame number and the
    // library's code.
    static bool unreadable(int64_t n, int rc, std::string& error) {
        error = "frame " + std::to_string(n) + " could not be read from the input (code " +
                std::to_string(rc) + ")";
        return false;
    }

    qv::Core& core_;
    int32_t first_;
};

// An index project's frames are read where the decoder library delivers them (the encoder
// copies each one before it asks for the next).
class ProjectReader : public StoreReader {
public:
    using StoreReader::StoreReader;
    bool read(int64_t index, PlaneView& p, std::string& error) override {
        const int64_t n = first_ + index;
        qv::FrameView view;
        const int rc = qv::view_project_frame(core_, static_cast<int>(n), view);
        if (rc != 0) return unreadable(n, rc, error);
        // The decoder's own pitches are passed through, so the consumer must not assume pitch
        // equals width.
        p = {view.y, view.u, view.v, static_cast<int>(view.luma_pitch),
             static_cast<int>(view.chroma_pitch)};
        return true;
    }
};

// A script's frames are coded straight from the frame server's memory. The frame server serves
// one call at a time, so a frame the encoder lets go of (on its own thread) waits here until the
// reading thread asks for its next frame, or the reader ends, and is given back then.
class ScriptReader : public StoreReader {
public:
    using StoreReader::StoreReader;
    ScriptReader(const ScriptReader&) = delete;
    ScriptReader& operator=(const ScriptReader&) = delete;
    // Frames whose loans ended after the last lend are returned here, on the reading thread.
    ~ScriptReader() override { give_back_returned(); }

    bool lends() const override { return true; }

    // Frames released since the last call are returned first, so the frame server never has more
    // than the frames still in use lent out. A lent frame is used in place only when both chroma
    // planes share one pitch, matching PlaneView's single chroma pitch. Otherwise the frame is
    // returned at once and copied.
    std::unique_ptr<FrameLoan> lend(int64_t index, std::string& error) override {
        give_back_returned();
        auto loan = std::make_unique<Loan>(*this);
        qv::LentScriptFrame& f = loan->frame;
        if (qv::lend_script_frame(core_, static_cast<int>(first_ + index), f) == qv::SCRIPT_OK) {
            if (f.pitch[1] == f.pitch[2]) {
                loan->planes = {f.plane[0], f.plane[1], f.plane[2], f.pitch[0], f.pitch[1]};
                return loan;
            }
            qv::return_script_frame(core_, f);
        }
        // A frame laid out otherwise (or one that failed, to say why): a copy of its own.
        PlaneView p;
        if (!read(index, p, error)) return nullptr;
        const int w = core_.source.width, h = core_.source.height;
        // Example: 720x480 gives 345600 luma bytes and 86400 for each chroma plane, 518400 in one
        // buffer. The memcpy calls rely on read giving unpadded planes with pitches w and w/2.
        const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = luma / 4;
        loan->copy.resize(luma + 2 * chroma);
        uint8_t* y = loan->copy.data();
        std::memcpy(y, p.y, luma);
        std::memcpy(y + luma, p.u, chroma);
        std::memcpy(y + luma + chroma, p.v, chroma);
        loan->planes = {y, y + luma, y + luma + chroma, w, w / 2};
        return loan;
    }

private:
    struct Loan : FrameLoan {
        explicit Loan(ScriptReader& reader) : owner(reader) {}
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
        // May run on the encoder's thread, so it only queues the frame under the mutex. A loan
        // without a handle queues nothing.
        ~Loan() override {
            if (!frame.handle) return;
            std::lock_guard<std::mutex> lock(owner.mutex_);
            owner.returned_.push_back(frame);
        }
        ScriptReader& owner;
        qv::LentScriptFrame frame;
        std::vector<uint8_t> copy;
    };

    // The queue is swapped out under the lock and the frames are returned after it is released, so
    // the encoder thread never waits on a frame-server call.
    void give_back_returned() {
        std::vector<qv::LentScriptFrame> frames;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames.swap(returned_);
        }
        for (qv::LentScriptFrame& f : frames) qv::return_script_frame(core_, f);
    }

    std::mutex mutex_;
    std::vector<qv::LentScriptFrame> returned_;
};

// Passes the encoder's output bytes straight to the OutputFile, which reports any write failure in
// error.
class FileSink : public ByteSink {
public:
    explicit FileSink(OutputFile& out) : out_(out) {}
    bool write(const uint8_t* data, std::size_t size, std::string& error) override {
        return out_.write(data, size, error);
    }

private:
    OutputFile& out_;
};

class Run {
public:
    Run(const std::string& dir, ProgressObserver& progress, std::FILE* err, PowerOff* power,
        int shutdown_delay, const ProgramFiles* files)
        : dir_(dir),
          progress_(progress),
          err_(err),
          power_(power),
          shutdown_delay_(shutdown_delay),
          files_(files) {}

    // Returns an EXIT_ code. Each step depends on the one before it: the settings, then the log,
    // the config, the input, the range, the plan, the output, the reader, the statistics and the
    // encode.
    int go() {
        const auto started = std::chrono::steady_clock::now();
        qv::Settings& s = core_.settings;
        core_.env.program_dir = dir_;
        // dir_ is joined without a separator, so it must end with '/', as the directory part of
        // the program path does.
        core_.env.decoder_dir = dir_ + "DGDecode/";
        core_.env.matrix_dir = dir_ + "matrix/";
        core_.env.scratch_path = dir_ + "QV.dbs";
        core_.env.decoder_copy_path = dir_ + "DGDecode.dll";
        // Without a snapshot from the caller, the run takes its own now, later than main would.
        if (!files_) {
            own_files_.take(dir_);
            files_ = &own_files_;
        }
        // QV.ini as it was when the program started; messages name QV.ini itself.
        s.qv_ini_path = files_->settings_path();
        const qv::LoadResult loaded = read_settings();
        s.qv_ini_path = dir_ + "QV.ini";
        switch (loaded) {
            case qv::LoadResult::not_found: return fail(EXIT_SETTINGS, "no QV.ini in " + dir_);
            case qv::LoadResult::open_failed:
                return fail(EXIT_SETTINGS, "QV.ini in " + dir_ + " cannot be read");
            case qv::LoadResult::processing_error: {
                std::string m = message_of(core_);
                std::size_t colon = m.find(':');
                std::string where = colon == std::string::npos ? m : m.substr(colon + 1);
                std::size_t k = where.find_first_not_of(": ");
                where = k == std::string::npos ? std::string() : qv::trimmed(where.substr(k));
                return fail(EXIT_SETTINGS, "invalid settings line in QV.ini: " + where);
            }
            case qv::LoadResult::processed: break;
        }
        if (s.log_set) {
            // Checked before anything is written: never over a file of the encode.
            const std::vector<EncoderLog::Guarded> guarded = {
                {s.input_path, "the input file"},
                {s.output_set ? s.output_path : std::string(), "the output file"},
                {s.qv_ini_path, "the settings file QV.ini"},
                {core_.env.decoder_copy_path, "the decoder library"},
                {qv::program_file_path(), "the encoder program"},
            };
            std::string why;
            bool refused = false;
            // A refused log name stops the encode. A log that merely cannot be written only gives
            // a warning, and the encode continues without a log.
            if (!log_.open(s.log_path, guarded, why, refused)) {
                if (refused) return fail(EXIT_SETTINGS, why);
                std::fprintf(err_, "QVenc: warning: cannot write the log file %s: %s\n",
                             s.log_path.c_str(), why.c_str());
            }
        }
        // Lines logged before the log opened, and all lines when there is none, go nowhere.
        log_.line("QVenc " QV_VERSION_MAJOR_MINOR " encode started " + clock_text());
        log_.line("settings read from " + s.qv_ini_path);

        std::string error;
        if (!config_from_settings(s, config_, error))
            return fail(EXIT_SETTINGS, "invalid settings line in QV.ini: " + error);
        for (const std::string& line : describe(config_)) log_.line("  " + line);

        log_.line("processor vector code: " + limit_vector_code(config_.cpu));

        // open_input reuses EXIT_ENCODED to mean go on; anything else is already a reported
        // failure.
        if (int rc = open_input(); rc != EXIT_ENCODED) return rc;
        const qv::SourceState& src = core_.source;
        VideoFormat format;
        format.width = src.width;
        format.height = src.height;
        format.frame_count = src.frame_count;
        format.rate_num = src.rate_num;
        format.rate_den = src.rate_den;
        log_.line("source: " + std::to_string(src.width) + "x" + std::to_string(src.height) + ", " +
                  std::to_string(src.frame_count) + " frames at " +
                  std::to_string(src.rate_num) + "/" + std::to_string(src.rate_den) + " fps");

        FrameRange range;
        if (!frames_in_range(config_.frames_given, config_.first_frame, config_.last_frame,
                             src.frame_count, range, error))
            return fail(EXIT_INPUT, error);
        log_.line("encoding frames " + std::to_string(range.first) + " to " +
                  std::to_string(range.last) + " (" + std::to_string(range.count()) + ")");

        EncodeInfo info;
        info.output_path = config_.output_path;
        // The display aspect comes from the aspect setting, or from the pixel dimensions for a
        // square-pixel setting.
        info.display_aspect = display_aspect(config_.aspect, format);
        info.frame_rate = static_cast<double>(format.rate_num) / format.rate_den;
        info.preview = config_.preview;
        info.wait_seconds = config_.wait_seconds;
        info.shutdown = config_.shutdown;
        progress_.encode_started(info);

        PlanOptions po;
        po.frames = range.count();
        // po.frames is range.count(), so the plan's indexes match the reader's index from
        // range.first.
        po.gop_length = config_.auto_gop ? automatic_gop_length(format, config_.pulldown)
                                         : config_.gop_length;
        po.b_frames = config_.b_frames;
        po.last_iframe = config_.last_iframe;
        // Picture types are decided for every picture only with a constant quantizer. Otherwise
        // only chapter, closed-GOP and last-frame pictures are fixed.
        po.all_types = config_.constant_quant;
        po.closed_gops = config_.closed_gops;
        const PicturePlan plan = plan_pictures(po, range, config_.chapters);
        int chapters_in_range = 0;
        // Starts at 1 because index 0 is always marked, so the count covers only listed chapters
        // inside the range.
        for (std::size_t i = 1; i < plan.chapter_start.size(); ++i) chapters_in_range += plan.chapter_start[i];
        log_.line("chapter starts inside the range: " + std::to_string(chapters_in_range));

        MatrixPlugin plugin;
        bool adapting = false;
        if (config_.adaptive_matrix) {
            std::string note;
            // adapting is true only when the plugin loaded; the log gets the plugin's note either
            // way. The stop check lets the plugin end when the observer asks to stop.
            adapting = plugin.load(dir_, note);
            log_.line(note);
            plugin.stop_when([this] { return progress_.stop_requested(); });
        }
        OutputFile out;
        if (!out.open(config_.output_path, error)) return fail(EXIT_OUTPUT, error);
        // The crash handler gets the log descriptor and the unfinished output's temporary path.
        plugin.on_crash(log_.fd(), out.temporary_path());
        FileSink sink(out);
        std::unique_ptr<StoreReader> reader;
        // Chosen by the input kind found when the source was opened. Every reader starts counting
        // at range.first.
        if (core_.source.is_script)
            reader = std::make_unique<ScriptReader>(core_, range.first);
        else if (core_.source.is_project)
            reader = std::make_unique<ProjectReader>(core_, range.first);
        else
            reader = std::make_unique<StoreReader>(core_, range.first);
        EncodeResult result;
        // The statistics are this encode's own: another encode in the same folder keeps its own.
        qv::HeldFile statistics;
        // Statistics files are kept only for a two-pass encode without the adaptive matrix.
        // Leftover "QV.dbs." files that no other encode holds are removed first. The new file gets
        // a unique name, which becomes the scratch path.
        if (config_.two_pass() && !adapting) {
            for (const std::string& name : qv::names_in_folder(dir_, stale_statistics))
                qv::remove_if_not_held(dir_ + name);
            if (!statistics.create(dir_ + "QV.dbs.XXXXXX", error))
                return fail(EXIT_OUTPUT,
                            "cannot write the first pass's statistics in " + dir_ + ": " + error);
            core_.env.scratch_path = statistics.path();
        }
        log_.line(config_.two_pass() && !adapting ? "two passes, statistics in " + core_.env.scratch_path
                                     : std::string("one pass"));
        // In one-pass runs the scratch path is still the default dir_ + "QV.dbs" set above.
        if (!encode_stream(config_, format, plan, core_.env.scratch_path, *reader, sink, progress_,
                           result, error, adapting ? &plugin : nullptr)) {
            // The output is abandoned before the exit code is chosen. An unclassified or encoder
            // failure ends as EXIT_ENCODER.
            out.abandon();
            switch (result.failure) {
                case EncodeFailure::source: return fail(EXIT_INPUT, error);
                case EncodeFailure::output: return fail(EXIT_OUTPUT, error);
                case EncodeFailure::stopped: return fail(EXIT_STOPPED, error);
                case EncodeFailure::none:
                case EncodeFailure::encoder: break;
            }
            return fail(EXIT_ENCODER, error);
        }
        // A commit that fails is an output error, even though every frame was encoded.
        if (!out.commit(error)) return fail(EXIT_OUTPUT, error);
        if (adapting)
            log_.line("adaptive matrix: changed " + std::to_string(plugin.changes()) +
                      " times, " + std::to_string(plugin.corrected()) + " values corrected");

        EncodeSummary summary = report(result, format);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        log_.line("time: " + number(seconds, 1) + " s");
        summary.output_path = config_.output_path;
        summary.seconds = seconds;
        progress_.encode_finished(summary);
        log_.line("encode finished " + clock_text());
        std::fprintf(err_, "QVenc: %s written, %lld bytes\n", config_.output_path.c_str(),
                     static_cast<long long>(result.bytes));
        // Shutdown comes after everything is logged and reported, and whatever it does, the exit
        // code stays EXIT_ENCODED.
        if (config_.shutdown) shut_down();
        return EXIT_ENCODED;
    }

private:
    // QV.ini from the defaults, with the input it names classified as the front end does; the
    // encoder has no pages to redraw.
    qv::LoadResult read_settings() {
        // Each time the reader reaches the input line, the input is classified before reading goes
        // on. apply runs only when the load started.
        qv::SettingsLoad load(core_, qv::SettingsFile::program);
        if (load.start()) {
            while (load.read() == qv::SettingsLoad::Step::input_named) qv::classify_input(core_);
            load.apply();
        }
        return load.result();
    }

    int open_input() {
        qv::Settings& s = core_.settings;
        qv::SourceState& src = core_.source;
        // The checks are ordered from most specific to least: the project problems (2, then 1),
        // then no input named, then input not found.
        if (!s.input_valid) {
            if (s.d2v_problem == 2)
                return fail(EXIT_INPUT, "input " + s.refused_input_path +
                                            " cannot be opened: the index project names an MPEG "
                                            "file that does not exist");
            if (s.d2v_problem == 1)
                return fail(EXIT_INPUT, "input " + s.refused_input_path +
                                            " cannot be opened: index project format version " +
                                            std::to_string(src.project_version) +
                                            " is not supported (6, 10, 11, 12 or 13)");
            if (qv::trimmed(s.input_path).empty()) return fail(EXIT_INPUT, "no input named (*INFILE)");
            return fail(EXIT_INPUT, "input " + s.input_path + " not found");
        }
        // Clears the message line, so the notes read after opening come from this open alone.
        core_.message.show_message(" ", false);
        qv::SourceOpen opened = qv::SourceOpen::not_tried;
        if (src.is_project) {
            // The front end places a copy of the project's decoder library beside the encoder.
            // As it was when the program started, held open since.
            src.decoder_library_path = files_->decoder_library_path();
            if (src.decoder_library_path.empty() || !qv::file_exists(src.decoder_library_path))
                return fail(EXIT_INPUT,
                            "input " + s.input_path +
                                " is an index project, but there is no decoder library " +
                                core_.env.decoder_copy_path);
            src.decoder_loaded = false;
            opened = qv::open_project_source(core_);
        } else if (src.is_script) {
            opened = qv::open_script_source(core_);
        } else {
            return fail(EXIT_INPUT, "input " + s.input_path + " is neither a .avs script nor a .d2v project");
        }
        // The DVD compliance check runs only when the source was opened just now.
        if (opened == qv::SourceOpen::opened) qv::check_dvd_compliance(core_);
        // Success is judged by the settings record's input_opened flag, not by the value returned
        // above.
        if (!s.input_opened)
            return fail(EXIT_INPUT, "input " + config_.input_path + " cannot be opened: " + message_of(core_));
        const std::string notes = message_of(core_);
        if (!notes.empty()) log_.line("source opened: " + notes);
        return EXIT_ENCODED;
    }

    // *SHUTDOWN after a successful encode; whatever happens, the encode stays a success.
    void shut_down() {
        std::string why;
        // With no power-off service, why is set first. The || then skips the call through the null
        // pointer.
        if (!power_) why = "this program cannot power the machine off";
        if (!why.empty() || !power_->available(why)) {
            warn("shutdown: " + why);
            return;
        }
        log_.line("shutdown: the system powers off in " + std::to_string(shutdown_delay_) + " s");
        // A countdown cancelled through the observer logs the cancellation and leaves the machine
        // running.
        if (!progress_.shutdown_countdown(shutdown_delay_)) {
            log_.line("shutdown: cancelled");
            return;
        }
        if (!power_->power_off(why)) {
            warn("shutdown: " + why);
            return;
        }
        log_.line("shutdown: powering off " + clock_text());
    }

    void warn(const std::string& line) {
        std::fprintf(err_, "QVenc: warning: %s\n", line.c_str());
        std::fflush(err_);
        log_.line("WARNING: " + line);
    }

    // Square pixels take the frame's own shape: 720x480 gives 1.5. A height of 0 falls back to
    // 4:3.
    static double display_aspect(qv::AspectRatio a, const VideoFormat& f) {
        switch (a) {
            case qv::AspectRatio::four_three: return 4.0 / 3.0;
            case qv::AspectRatio::sixteen_nine: return 16.0 / 9.0;
            case qv::AspectRatio::two_two_one: return 2.21;
            case qv::AspectRatio::square: break;
        }
        return f.height > 0 ? static_cast<double>(f.width) / f.height : 4.0 / 3.0;
    }

    // Writes the result into the log and returns the summary for the observer.
    EncodeSummary report(const EncodeResult& r, const VideoFormat& f) {
        const double fps = static_cast<double>(f.rate_num) / f.rate_den;
        log_.line("passes: " + std::to_string(r.passes));
        log_.line("encoding threads: " + std::to_string(r.threads));
        // The comparison allows for floating-point noise, so the line appears only when the
        // encoder reports a different value.
        if (!config_.constant_quant && std::fabs(r.qcompress - config_.qcompress) > 1e-9)
            log_.line("complexity following lowered to " + number(r.qcompress, 2) +
                      ": the second pass found no rate curve at " + number(config_.qcompress, 2));
        for (std::size_t i = 0; i < r.gops.size(); ++i) {
            const GopSize& g = r.gops[i];
            // Example: a 15-frame GOP of 150000 bytes at 25 fps is 150000 × 8 × 25 / 15 / 1000 =
            // 2000 kb/s. Empty GOPs show 0.
            const double kbps = g.frames > 0 ? g.bytes * 8.0 * fps / g.frames / 1000.0 : 0.0;
            log_.line("GOP " + std::to_string(i + 1) + ": " + std::to_string(g.frames) +
                      " frames, " + std::to_string(g.bytes) + " bytes, " + number(kbps, 0) + " kb/s");
        }
        // The average is taken over the frames actually written, not the planned range. No frames
        // gives 0.
        const double seconds = static_cast<double>(r.frames) / fps;
        const double average = seconds > 0 ? r.bytes * 8.0 / seconds / 1000.0 : 0.0;
        log_.line("frames written: " + std::to_string(r.frames));
        log_.line("final size: " + std::to_string(r.bytes) + " bytes");
        log_.line("average bitrate: " + number(average, 0) + " kb/s");
        const double peak = peak_kbps(r.picture_bytes, fps);
        log_.line("peak bitrate (over one second): " + number(peak, 0) + " kb/s");
        // An empty shortfall adds no log line and leaves the summary's note empty.
        const std::string shortfall = rate_shortfall(config_, r, average, fps);
        if (!shortfall.empty()) log_.line(shortfall);
        EncodeSummary summary;
        summary.note = shortfall;
        summary.frames = r.frames;
        summary.bytes = r.bytes;
        summary.average_kbps = average;
        summary.peak_kbps = peak;
        return summary;
    }

public:
    // Public so that run_encoder can report an exception through the same Run, which then reaches
    // the log too.
    int fail(int code, const std::string& line) {
        std::fprintf(err_, "QVenc: error: %s\n", line.c_str());
        std::fflush(err_);
        log_.line("ERROR: " + line);
        return code;
    }

private:
    // Matches the names made from the "QV.dbs." pattern used for the statistics file.
    static bool stale_statistics(const std::string& name) {
        return qv::created_from(name, "QV.dbs.");
    }

    std::string dir_;
    ProgressObserver& progress_;
    std::FILE* err_;
    PowerOff* power_;
    int shutdown_delay_;
    const ProgramFiles* files_;
    ProgramFiles own_files_;
    qv::Core core_;
    EncoderConfig config_;
    EncoderLog log_;
};

}  // namespace

ProgramFiles::~ProgramFiles() {
    // Closes the in-memory copy of QV.ini, which settings_path_ points at through /proc/self/fd.
    if (settings_fd_ >= 0) ::close(settings_fd_);
}

// Takes a snapshot of QV.ini and holds the decoder library, so later changes to the folder do not
// reach this encode. If the file cannot be read or copied whole, settings_path_ stays the real
// QV.ini path.
void ProgramFiles::take(const std::string& program_dir) {
    const std::string ini = program_dir + "QV.ini";
    settings_path_ = ini;
    std::string text;
    // Kept in memory of its own (a file without a name), read by the settings reader as a file.
    if (qv::read_file(ini, text, qv::MAX_SETTINGS_FILE_BYTES)) {
        const int fd = ::memfd_create("QV.ini", MFD_CLOEXEC);
        std::size_t done = 0;
        // Short writes continue from where they stopped and EINTR retries. Any other failure, or a
        // write of 0 bytes, ends the loop with the copy incomplete.
        while (fd >= 0 && done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // A partial copy is never used. Its descriptor is closed and the real file path kept.
        if (fd >= 0 && done == text.size()) {
            settings_fd_ = fd;
            settings_path_ = "/proc/self/fd/" + std::to_string(fd);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    decoder_.hold(program_dir + "DGDecode.dll");
}

// Empty when the library could not be held, which open_input reports as a missing decoder library.
std::string ProgramFiles::decoder_library_path() const {
    return decoder_.held() ? "/proc/self/fd/" + std::to_string(decoder_.fd()) : std::string();
}

// run is declared outside the try, so the handlers can still log through it. An exception raised
// while constructing Run reaches stderr only.
int run_encoder(const std::string& program_dir, ProgressObserver& progress, std::FILE* err,
                PowerOff* power, int shutdown_delay, const ProgramFiles* files) {
    std::unique_ptr<Run> run;
    try {
        run = std::make_unique<Run>(program_dir, progress, err, power, shutdown_delay, files);
        return run->go();
    } catch (const std::bad_alloc&) {
        // Whatever was under way has let go of its files on the way here.
        const std::string line = "out of memory; no output written";
        if (run) return run->fail(EXIT_ENCODER, line);
        std::fprintf(err, "QVenc: error: %s\n", line.c_str());
    } catch (const std::system_error& e) {
        const std::string line = std::string("the system refused the encode a resource (") +
                                 e.what() + "); no output written";
        if (run) return run->fail(EXIT_ENCODER, line);
        std::fprintf(err, "QVenc: error: %s\n", line.c_str());
    }
    // Reached only after an exception that occurred before Run existed.
    return EXIT_ENCODER;
}

}  // namespace qvenc
