// Reading a settings file (the program's QV.ini or a user's file) into the settings record.
#pragma once

#include <cstddef>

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

// A file that holds NUL bytes or is larger than MAX_SETTINGS_FILE_BYTES is no settings file: it
// is refused as one that cannot be opened, before anything is reset.
// Otherwise resets the record to its defaults, reads the file, classifies the input it names
// (core.hooks.classify_input) and applies what it found, reporting on the message line. The
// caller opens the classified input and refreshes the pages afterwards.
LoadResult load_settings(Core& core, SettingsFile source);

}  // namespace qv
