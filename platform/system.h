// What the program asks of the operating system about itself and its libraries.
#pragma once

#include <string>

namespace qv {

// The environment variable by which a launcher names the program directory (an absolute path
// of an existing folder); the installed launcher sets it to a per-user folder when the
// installed program directory cannot be written.
inline constexpr const char* PROGRAM_DIR_VARIABLE = "QVGUI_PROGRAM_DIR";

// The running program's full file name; empty when the system cannot tell. With
// QVGUI_PROGRAM_DIR set, the program's own name inside that folder: the program directory
// and every companion in it are then that folder's.
std::string program_file_path();

// Where the dynamic loader finds a library of this plain name (for example "libavisynth.so")
// through the system's search; empty when it finds none.
std::string system_library_path(const std::string& name);

// The value of an environment variable; empty when unset.
std::string environment_variable(const std::string& name);

}  // namespace qv
