// Scripts for ordinary video files: the text of a plain, commented frame-server script that makes
// a video DVD-ready (frame rate, frame size and display aspect), and where such a script goes.
#pragma once

#include <optional>
#include <string>

#include "sources/script_source.h"

namespace qv {

// The DVD frame a script makes: 4:3 (2) or 16:9 (3), as the Main page's aspect radios count.
enum class DvdAspect { four_three = 2, sixteen_nine = 3 };

struct DvdScript {
    std::string text;
    DvdAspect aspect = DvdAspect::sixteen_nine;
    bool pulldown = false;  // film rate: the DVD plays it through 3:2 pulldown
};

// What a script the program made records of the DVD frame it was made for, in one comment line
// near its top that the program reads back whenever the script opens.
struct ScriptFrameRecord {
    DvdAspect aspect = DvdAspect::sixteen_nine;
    bool pulldown = false;
    bool operator==(const ScriptFrameRecord&) const = default;
};

// The record line of a script's text, if the text has one within its first lines.
std::optional<ScriptFrameRecord> parse_script_frame_record(const std::string& text);

// The record of the script at `path` (only its head is read); nothing for a script the program
// did not make, or a file that cannot be read.
std::optional<ScriptFrameRecord> read_script_frame_record(const std::string& path);

// The script for the video at `video_path` (absolute). Nothing when the path cannot be written
// as a script string (it holds three quotes in a row, a line break or a NUL).
std::optional<DvdScript> make_dvd_script(const VideoProbe& probe, const std::string& video_path);

// Saves `text` under a free name for the script of `video_path` in `folder` (with its trailing
// "/"): "<stem>.avs", else "<stem>_2.avs", "<stem>_3.avs", ... The text is written whole to a
// temporary file first and then linked under the name, which fails rather than replace a file:
// no existing file is ever overwritten and no half-written script is ever seen. Returns the
// path, or nothing (errno tells why) with nothing left behind.
std::optional<std::string> save_new_script(const std::string& folder, const std::string& video_path,
                                           const std::string& text);

// ${XDG_DATA_HOME:-$HOME/.local/share}/qvgui/scripts/, created when missing; empty when there is
// no usable home.
std::string user_script_folder();

}  // namespace qv
