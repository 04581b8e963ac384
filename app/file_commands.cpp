#include "app/file_commands.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "app/dvd_script.h"
#include "app/page_refresh.h"
#include "app/settings_load.h"
#include "app/startup.h"
#include "matrix/matrix_commands.h"
#include "platform/files.h"
#include "preview/chapter_file.h"
#include "preview/chapter_list.h"
#include "settings/settings_file.h"
#include "settings/settings_writer.h"
#include "settings/text.h"
#include "sources/input_classification.h"
#include "sources/script_source.h"

namespace qv {

namespace {

constexpr int MATRIX_TAB = 2;
constexpr int PREVIEW_TAB = 3;

FileDialogRequest dialog(FileDialogRequest::Kind kind, const char* title, const char* description,
                         const char* pattern, const char* extension, const std::string& folder) {
    FileDialogRequest r;
    r.kind = kind;
    r.title = title;
    r.filter_description = description;
    r.filter_pattern = pattern;
    r.default_extension = extension;
    r.initial_folder = folder;
    return r;
}

constexpr auto OPEN = FileDialogRequest::Kind::open;
constexpr auto SAVE = FileDialogRequest::Kind::save;

// Blanks `path`, asks for a file starting in the old path's folder, and returns the choice as a
// stored path; `previous` gets the old value for a caller that restores it on a cancel.
std::optional<std::string> ask(Core& core, std::string& path, std::string& previous,
                               FileDialogRequest (*make)(const std::string&)) {
    previous = std::exchange(path, std::string());
    if (!core.shell) return std::nullopt;
    std::optional<std::string> chosen = core.shell->choose_file(make(directory_part(previous)));
    if (!chosen) return std::nullopt;
    return fit_path(*chosen);
}

// No input any more: the path, the validity and the open state are gone and the button says so.
void drop_input(Core& core) {
    Settings& s = core.settings;
    s.input_path.clear();
    s.input_valid = false;
    s.input_opened = false;
    core.source.frame_count = 0;
    core.ui.main.set_text(mainp::INPUT, INPUT_CAPTION_UNSET);
}

// A source opened while the Preview/Chapters page is on view (a file dropped there) shows its
// frame and controls at once, as entering the page does.
void show_preview_if_on_view(Core& core) {
    if (core.ui.window.selection(win::TABS) == PREVIEW_TAB && !core.scan_running)
        enable_preview_controls(core);
}

void load_settings_file(Core& core, SettingsFile file) {
    core.source.is_script = false;
    core.source.is_project = false;
    core.settings.input_opened = false;
    load_settings(core, file);
    // The file may name a project of another version than the loaded library reads.
    if (core.source.is_project) core.source.decoder_loaded = false;
    open_named_input(core);
    refresh_pages(core);
    show_preview_if_on_view(core);
}

constexpr const char* UNSUPPORTED_INPUT = " unsupported input file, choose a .avs script or a .d2v project";
constexpr const char* SCRIPT_NOT_WRITTEN = " error writing script file";

enum class Offer { declined, opened, failed };

// The saved script's path, or empty when it could not be saved under a name the input path can
// hold.
std::string save_script(const std::string& folder, const std::string& video, const std::string& text) {
    std::string saved = save_new_script(folder, video, text).value_or(std::string());
    if (saved.size() > PATH_CAPACITY) {
        delete_file(saved);
        saved.clear();
    }
    return saved;
}

// A file of neither kind that the frame server can open as a video: asks whether to make a
// script for it and, on yes, saves that script (beside the video, else in the user's script
// folder) and opens it as a chosen input, then sets the aspect ratio the script made.
Offer offer_script_for_video(Core& core) {
    Settings& s = core.settings;
    std::error_code ec;
    const std::string video = std::filesystem::absolute(s.input_path, ec).lexically_normal().string();
    if (ec || !core.shell) return Offer::declined;
    VideoProbe probe;
    std::string error;
    if (!probe_video_file(core, video, probe, error)) return Offer::declined;
    const std::string name = std::filesystem::path(video).filename().string();
    if (!core.shell->offer_yes_no(name + " is not a frame-server script. Make a script for it?",
                                  MESSAGE_CAPTION))
        return Offer::declined;

    const std::optional<DvdScript> script = make_dvd_script(probe, video);
    if (!script) return Offer::failed;
    std::string saved = save_script(directory_part(video), video, script->text);
    if (saved.empty()) {
        const std::string folder = user_script_folder();
        if (!folder.empty()) saved = save_script(folder, video, script->text);
    }
    if (saved.empty()) return Offer::failed;

    // Opening the script sets the aspect ratio and pulldown it records.
    s.input_path = saved;
    open_chosen_input(core);
    return Offer::opened;
}

}  // namespace

FileDialogRequest input_file_dialog(const std::string& folder) {
    return dialog(OPEN, "select input file", "input files  (*.d2v, *.avs)", "*.d2v;*.avs", "input",
                  folder);
}
// The encoder writes these two: save dialogs whose typed names without an extension get the
// one the file has, starting with a name made from the input's.
FileDialogRequest output_file_dialog(const std::string& folder, const std::string& name) {
    FileDialogRequest r =
        dialog(SAVE, "select output file", "output files (*.m2v)", "*.m2v", "m2v", folder);
    r.initial_name = name;
    return r;
}
FileDialogRequest log_file_dialog(const std::string& folder, const std::string& name) {
    FileDialogRequest r =
        dialog(SAVE, "select log file", "log files    (*.log)", "*.log", "log", folder);
    r.initial_name = name;
    return r;
}
FileDialogRequest load_ini_dialog(const std::string& folder) {
    return dialog(OPEN, "select ini file", "ini file     (*.ini)", "*.ini", "ini", folder);
}
FileDialogRequest save_ini_dialog(const std::string& folder) {
    return dialog(SAVE, "save ini file", "ini file     (*.ini)", "*.ini", "ini", folder);
}
FileDialogRequest import_chapter_dialog(const std::string& folder) {
    return dialog(OPEN, "import chapter file", "txt file     (*.txt)", "*.txt", "txt", folder);
}
FileDialogRequest export_chapter_dialog(const std::string& folder) {
    return dialog(SAVE, "export chapter file", "txt file     (*.txt)", "*.txt", "txt", folder);
}

void choose_input(Core& core) {
    Settings& s = core.settings;
    std::string previous;
    std::optional<std::string> chosen = ask(core, s.input_path, previous, input_file_dialog);
    if (!chosen) {
        s.input_path = previous;
        refresh_pages(core);
        return;
    }
    take_input(core, *chosen, previous);
}

void take_input(Core& core, const std::string& path, const std::string& previous) {
    Settings& s = core.settings;
    s.input_path = path;
    if (!file_exists(s.input_path)) {
        // The source that is open keeps its name: a blank name beside an open source would
        // reach the encoder as an empty input.
        s.input_path = previous;
        core.show(" input file not found");
        refresh_pages(core);
        return;
    }
    open_chosen_input(core);
}

void open_chosen_input(Core& core) {
    Settings& s = core.settings;
    SourceState& src = core.source;
    classify_input(core);
    const bool neither = !src.is_script && !src.is_project;
    Offer offer = Offer::declined;
    if (neither) {
        offer = offer_script_for_video(core);
        if (offer == Offer::opened) return;
    }
    s.input_valid = (src.is_project && src.project_version_ok) || src.is_script;
    s.seen[kw::FRAMES] = false;  // the new source gets its whole frame range
    src.decoder_loaded = false;

    if (src.is_script) core.show(" AVS file opened");
    if (src.is_project) core.show(" D2V project file opened");
    if (src.is_script || (src.is_project && src.project_version_ok)) {
        open_named_input(core, true);
    } else if (!src.is_project) {
        // Neither a script nor a project: whatever was open before no longer goes with the
        // chosen name, so there is no input.
        s.input_opened = false;
    }

    if (!src.project_files_found) {
        drop_input(core);
        clear_chapters(core);
        core.show(" ERROR, invalid D2V project, can't find the VOB/MPEG files");
    } else if (!src.project_version_ok) {
        drop_input(core);
        core.show(" ERROR, invalid D2V project, DGIndex/DGDecode mismatch");
        clear_chapters(core);
    } else if (!s.input_opened) {
        drop_input(core);
        clear_chapters(core);
        // A file of neither kind is named, not dropped in silence.
        if (neither)
            core.show(offer == Offer::failed ? SCRIPT_NOT_WRITTEN : UNSUPPORTED_INPUT);
    } else {
        s.input_valid = true;
        clear_chapters(core);
    }

    s.output_button_usable = s.log_button_usable = true;
    refresh_pages(core);
    show_preview_if_on_view(core);
}

namespace {

// The input's file name with `extension` for its own: "film.avs" gives "film.m2v". Empty without
// an input.
std::string name_from_input(const std::string& input, const char* extension) {
    std::string stem = std::filesystem::path(input).filename().string();
    if (const auto dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0)
        stem.resize(dot);
    return stem.empty() ? std::string() : stem + extension;
}

// Asks for an encoder file starting in the folder of `path` (of the input when it has none), with
// a name made from the input's; as `ask` otherwise.
std::optional<std::string> ask_encoder_file(Core& core, std::string& path, std::string& previous,
                                            FileDialogRequest (*make)(const std::string&,
                                                                      const std::string&),
                                            const char* extension) {
    previous = std::exchange(path, std::string());
    if (!core.shell) return std::nullopt;
    const std::string& input = core.settings.input_path;
    std::string folder = directory_part(previous);
    if (folder.empty()) folder = directory_part(input);
    std::optional<std::string> chosen =
        core.shell->choose_file(make(folder, name_from_input(input, extension)));
    if (!chosen) return std::nullopt;
    return fit_path(*chosen);
}

}  // namespace

void choose_output(Core& core) {
    Settings& s = core.settings;
    std::string previous;
    std::optional<std::string> chosen =
        ask_encoder_file(core, s.output_path, previous, output_file_dialog, ".m2v");
    if (!chosen) {
        s.output_path = previous;
        return;
    }
    s.output_path = *chosen;
    s.output_set = true;
    s.output_chosen = true;
    refresh_pages(core);
}

void choose_log(Core& core) {
    Settings& s = core.settings;
    std::string previous;
    std::optional<std::string> chosen =
        ask_encoder_file(core, s.log_path, previous, log_file_dialog, ".log");
    if (!chosen) {
        s.log_path = previous;
        return;
    }
    s.log_path = *chosen;
    s.log_set = true;
    refresh_pages(core);
}

void load_ini_file(Core& core) {
    Settings& s = core.settings;
    std::string previous;
    std::optional<std::string> chosen = ask(core, s.user_ini_path, previous, load_ini_dialog);
    if (!chosen) return;  // the path stays blank
    s.user_ini_path = *chosen;
    load_settings_file(core, SettingsFile::user);
}

void save_ini_file(Core& core) {
    Settings& s = core.settings;
    std::string previous;
    std::optional<std::string> chosen = ask(core, s.user_ini_path, previous, save_ini_dialog);
    if (!chosen) return;  // the path stays blank
    s.user_ini_path = *chosen;
    write_settings(core, SettingsFile::user);
}

void load_qv_ini(Core& core) { load_settings_file(core, SettingsFile::program); }

void save_qv_ini(Core& core) { write_settings(core, SettingsFile::program); }

void import_chapters(Core& core) {
    Settings& s = core.settings;
    s.chapter_file_path.clear();
    if (!core.shell) return;
    std::optional<std::string> chosen =
        core.shell->choose_file(import_chapter_dialog(directory_part(s.user_ini_path)));
    if (!chosen) return;
    s.chapter_file_path = fit_path(*chosen);
    import_chapter_file(core, s.chapter_file_path);
    refresh_pages(core);
}

void export_chapters(Core& core) {
    Settings& s = core.settings;
    s.chapter_file_path.clear();
    if (!core.shell) return;
    std::optional<std::string> chosen =
        core.shell->choose_file(export_chapter_dialog(directory_part(s.user_ini_path)));
    if (!chosen) return;
    s.chapter_file_path = fit_path(*chosen);
    export_chapter_file(core, s.chapter_file_path);
}

void drop_file(Core& core, const std::string& path, int tab) {
    if (core.scan_running) {
        core.show(SCAN_TAB_REFUSAL);  // the scan owns the source and the chapter list
        return;
    }
    const std::string ext = to_lower_ascii(std::filesystem::path(path).extension().string());
    Settings& s = core.settings;
    if (ext == ".ini") {
        s.user_ini_path = fit_path(path);
        load_settings_file(core, SettingsFile::user);
    } else if (tab == MATRIX_TAB && (ext == ".mtx" || ext == ".cqm")) {
        load_custom_matrix_file(core, path);
    } else if (tab == PREVIEW_TAB && ext == ".txt" && core.ui.preview.enabled(prv::IMPORT)) {
        s.chapter_file_path = fit_path(path);
        import_chapter_file(core, s.chapter_file_path);
        refresh_pages(core);
    } else {
        take_input(core, path, s.input_path);
    }
}

bool handle_file_command(Core& core, PageId page, int id) {
    void (*command)(Core&) = nullptr;
    if (page == PageId::main) {
        switch (id) {
            case mainp::INPUT: command = choose_input; break;
            case mainp::OUTPUT: command = choose_output; break;
            case mainp::LOG: command = choose_log; break;
            case mainp::LOAD_INI: command = load_ini_file; break;
            case mainp::SAVE_INI: command = save_ini_file; break;
            case mainp::LOAD_QV_INI: command = load_qv_ini; break;
            case mainp::SAVE_QV_INI: command = save_qv_ini; break;
            default: return false;
        }
    } else if (page == PageId::preview) {
        switch (id) {
            case prv::IMPORT: command = import_chapters; break;
            case prv::EXPORT: command = export_chapters; break;
            default: return false;
        }
    } else if (page == PageId::matrix) {
        if (id != mtx::LOAD && id != mtx::SAVE_CQM && id != mtx::SAVE_MTX) return false;
        if (core.scan_running) return true;
        core.settings.matrix_file_path.clear();
        return handle_matrix_file_command(core, id);
    } else {
        return false;
    }
    if (!core.scan_running) command(core);
    return true;
}

}  // namespace qv
