// Reading a settings file (the program's QV.ini or a user's file) into the settings record.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "model/core.h"
#include "settings/settings_file.h"

namespace qv {

enum class LoadResult {
    processed,         // the file was read to its end and applied
    not_found,         // the program's QV.ini does not exist: the defaults stay
    open_failed,       // the file could not be opened: the defaults stay
    processing_error,  // a line could not be read or a value was malformed: nothing applied
};

// The largest file taken as a settings file. The largest the program writes (640000 chapters of
// up to 11 digits, a custom matrix and three paths) is under 8 MB; a file four times that is no
// settings file.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = std::size_t{32} << 20;

// One load of a settings file, in the steps between which the caller runs what other
// subsystems do with it (the classification of a named input, the redraws of the pages):
//
//     SettingsLoad load(core, source);
//     if (load.start()) {
//         // the defaults are in force
//         while (load.read() == SettingsLoad::Step::input_named) { /* classify the input */ }
//         if (load.result() == LoadResult::processed) load.apply();
//     }
//     return load.result();
//
// Every outcome is reported on the message line. The caller opens the classified input and
// refreshes the pages afterwards.
class SettingsLoad {
public:
    enum class Step {
        // An *INFILE line named a file that exists. The caller classifies settings.input_path
        // into core.source (kind, project_files_found, project_version_ok) and reads on.
        input_named,
        done,  // the file was read to its end or given up: result() tells which
    };

    SettingsLoad(Core& core, SettingsFile source);
    ~SettingsLoad();
    SettingsLoad(const SettingsLoad&) = delete;
    SettingsLoad& operator=(const SettingsLoad&) = delete;

    // A file that holds NUL bytes or is larger than MAX_SETTINGS_FILE_BYTES is no settings file:
    // it is refused as one that cannot be opened, before anything is reset (false). Otherwise
    // the file names and what the last load saw are forgotten, the record and the pages go back
    // to their defaults and the chapter list is emptied (true).
    bool start();
    // Opens the file on the first call, then reads on to its end, its first processing error or
    // the next *INFILE line that names an existing file.
    Step read();
    // Applies what a processed file set, in a fixed order whatever the order of its lines; then
    // the enabled states follow the data.
    void apply();

    LoadResult result() const { return result_; }

private:
    struct Reading;
    Core& core_;
    SettingsFile source_;
    std::string path_;
    LoadResult result_ = LoadResult::open_failed;
    bool done_ = false;
    std::unique_ptr<Reading> reading_;
};

}  // namespace qv
