/*
 * Builds a frame-server script that turns a probed video into DVD frames, and reads back and saves
 * such scripts. make_dvd_script plans the frame rate with plan_rate and picks the 4:3 or 16:9
 * frame that wastes less. It then sizes the picture and borders and writes a head comment carrying
 * a one-line record of the aspect and pulldown choice. parse_script_frame_record and
 * read_script_frame_record find that record again in a script's first 8192 bytes. save_new_script
 * writes the text into the folder from user_script_folder, reusing an identical earlier script and
 * never replacing an existing file.
 */
#include "app/dvd_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <sstream>

namespace qv {

namespace {

// Width of every DVD frame; the height, 576 or 480, follows the rate's standard.
constexpr int DVD_WIDTH = 720;

// The record line: the prefix, then "4:3" or "16:9", then ", 3:2 pulldown on" or "off".
constexpr const char* RECORD_PREFIX = "# QVgui DVD frame: ";
constexpr const char* RECORD_PULLDOWN = ", 3:2 pulldown ";
// The record sits in the script's head; no more than this is read to find it.
constexpr size_t RECORD_SEARCH_BYTES = 8192;

// Rates are compared as the DVD check compares them.
bool near(double fps, double target) { return std::fabs(fps - target) < 0.01; }

// Three decimals, with trailing zeros and a bare point removed, e.g. 29.970 gives "29.97" and
// 25.000 gives "25".
std::string rate_text(double fps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", fps);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// A text fit for a comment line: control characters (line breaks above all) become '?'.
std::string comment_safe(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

std::string base_name(const std::string& path) {
    // Only '/' is taken as a folder separator.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The script string for a path: "..." unless the path holds a quote, then """...""".
std::optional<std::string> quoted(const std::string& path) {
    // A line break or NUL cannot be written inside a script string, so such a path gives no
    // script.
    if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return std::nullopt;
    if (path.find('"') == std::string::npos) return "\"" + path + "\"";
    // A triple-quoted string ends at the first three quotes; a path ending in a quote would
    // merge with the closing ones.
    if (path.find("\"\"\"") != std::string::npos || path.back() == '"') return std::nullopt;
    return "\"\"\"" + path + "\"\"\"";
}

// One side of the picture inside the DVD frame: a multiple of 16 when that is within a pixel
// of the exact size (it costs nothing visible), else the nearest even size; at most `limit`.
int picture_size(double exact, int limit) {
    // Example: exact 431.5 rounds to 432 (27 x 16, half a pixel off) and is used, while exact
    // 435.2 is 3.2 from 432, so it becomes the even 436. The 16 minimum keeps a tiny side from
    // rounding to zero.
    const double sixteen = std::round(exact / 16.0) * 16.0;
    int size;
    if (std::fabs(sixteen - exact) < 1.0 && sixteen >= 16.0)
        size = static_cast<int>(sixteen);
    else
        size = static_cast<int>(std::round(exact / 2.0)) * 2;
    if (size > limit) size = limit;
    // No side falls under 2, so the later resize always has a real target.
    if (size < 2) size = 2;
    return size;
}

// The planned rate: the DVD standard it lands on, the comment that explains it, and the lines that
// convert it, which stay empty when the rate is kept.
struct Rate {
    enum class Standard { pal, ntsc, film } standard = Standard::pal;
    std::string comment;
    std::string lines;  // script lines, each ending in a newline
};

Rate plan_rate(const VideoProbe& p) {
    // make_dvd_script rejects a zero rate_den before calling this.
    const double fps = static_cast<double>(p.rate_num) / p.rate_den;
    const std::string was = rate_text(fps) + " fps";
    Rate r;
    using S = Rate::Standard;
    // Each known rate matches within 0.01 fps. Anything else goes to the nearer of 25 and 29.97,
    // with a tie going to PAL. For example, 15 fps is 10 from 25 and 14.97 from 29.97, so it
    // becomes PAL through ChangeFPS(25, 1).
    if (near(fps, 25.0)) {
        r = {S::pal, "# Frame rate: " + was + " is a DVD rate (PAL) and stays.\n", ""};
    } else if (near(fps, 29.97)) {
        r = {S::ntsc, "# Frame rate: " + was + " is a DVD rate (NTSC) and stays.\n", ""};
    } else if (near(fps, 23.976)) {
        r = {S::film, "# Frame rate: " + was + " (film) stays; the DVD needs 3:2 pulldown for it\n"
                      "# (the Main page's \"3:2 pulldown\" switch).\n", ""};
    } else if (near(fps, 30.0)) {
        // 30 and 24 fps are relabelled rather than converted: AssumeFPS keeps every frame and
        // plays it slightly slower.
        r = {S::ntsc, "# Frame rate: " + was + " is played at 29.97 (NTSC), 0.1 % slower.\n",
             "AssumeFPS(30000, 1001)\n"};
    } else if (near(fps, 24.0)) {
        r = {S::film, "# Frame rate: " + was + " is played at 23.976 (film), 0.1 % slower; the DVD needs\n"
                      "# 3:2 pulldown for it (the Main page's \"3:2 pulldown\" switch).\n",
             "AssumeFPS(24000, 1001)\n"};
    } else if (near(fps, 50.0)) {
        // SelectEven keeps every second frame, halving the rate before AssumeFPS sets it exactly.
        r = {S::pal, "# Frame rate: " + was + ": every second frame makes 25 fps (PAL).\n",
             "SelectEven()\nAssumeFPS(25, 1)\n"};
    } else if (near(fps, 59.94) || near(fps, 60.0)) {
        r = {S::ntsc, "# Frame rate: " + was + ": every second frame makes 29.97 fps (NTSC).\n",
             "SelectEven()\nAssumeFPS(30000, 1001)\n"};
    } else if (std::fabs(fps - 25.0) <= std::fabs(fps - 29.97)) {
        r = {S::pal, "# Frame rate: " + was + " is not a DVD rate; frames are repeated or dropped to make\n"
                     "# 25 fps (PAL), the nearer DVD rate.\n",
             "ChangeFPS(25, 1)\n"};
    } else {
        r = {S::ntsc, "# Frame rate: " + was + " is not a DVD rate; frames are repeated or dropped to make\n"
                      "# 29.97 fps (NTSC), the nearer DVD rate.\n",
             "ChangeFPS(30000, 1001)\n"};
    }
    // The variable-rate note goes in front of the rate comment.
    if (p.variable_rate)
        r.comment = "# The frame rate varies in this video; " + rate_text(fps) +
                    " fps is its average, taken as its rate.\n" + r.comment;
    return r;
}

// Whether the regular file at `path` holds exactly `text`.
bool same_text(const std::string& path, const std::string& text) {
    // The size is compared first, so a file of another length is rejected without reading; any
    // filesystem error counts as different.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) ||
        std::filesystem::file_size(path, ec) != text.size() || ec)
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string content(text.size(), '\0');
    const size_t n = std::fread(content.data(), 1, content.size(), f);
    std::fclose(f);
    return n == text.size() && content == text;
}

}  // namespace

std::optional<DvdScript> make_dvd_script(const VideoProbe& p, const std::string& video_path) {
    const std::optional<std::string> source = quoted(video_path);
    // A path that cannot be quoted, an empty picture or a zero rate part gives no script.
    if (!source || p.width <= 0 || p.height <= 0 || p.rate_num == 0 || p.rate_den == 0) return std::nullopt;

    const Rate rate = plan_rate(p);
    const int frame_height = rate.standard == Rate::Standard::pal ? 576 : 480;

    // The picture keeps its display aspect inside the 4:3 or 16:9 frame that wastes less.
    const bool sar_known = p.sar_num > 0 && p.sar_den > 0;
    const double sar = sar_known ? static_cast<double>(p.sar_num) / p.sar_den : 1.0;
    // Clearing bit 0 rounds odd sizes down, e.g. 721 becomes 720; the Crop below then drops that
    // column.
    const int width = p.width & ~1;  // an odd last column or row is dropped
    const int height = p.height & ~1;
    // max(..., 2) keeps a 1-pixel side, 0 after rounding, from dividing by zero.
    const double dar = std::max(width, 2) * sar / std::max(height, 2);
    // Waste is the share of the frame the picture leaves unfilled. For a 2.353:1 picture it is
    // 0.244 with 16:9 and 0.433 with 4:3, so 16:9 is chosen; an exact tie also goes to 16:9.
    auto waste = [dar](double frame) { return dar >= frame ? 1.0 - frame / dar : 1.0 - dar / frame; };
    const double four_three = 4.0 / 3.0;
    const double sixteen_nine = 16.0 / 9.0;
    DvdScript script;
    script.pulldown = rate.standard == Rate::Standard::film;
    script.aspect = waste(four_three) < waste(sixteen_nine) ? DvdAspect::four_three : DvdAspect::sixteen_nine;
    const double frame_aspect = script.aspect == DvdAspect::four_three ? four_three : sixteen_nine;
    int picture_w = DVD_WIDTH;
    int picture_h = frame_height;
    // A wider picture keeps the full width and shrinks in height, and a narrower one keeps the
    // full height. For example, 2.353:1 at PAL gives 576 x 1.778 / 2.353 = 435.2 lines, sized to
    // 436.
    if (dar > frame_aspect)
        picture_h = picture_size(frame_height * frame_aspect / dar, frame_height);
    else if (dar < frame_aspect)
        picture_w = picture_size(DVD_WIDTH * dar / frame_aspect, DVD_WIDTH);
    const int border_x = DVD_WIDTH - picture_w;
    const int border_y = frame_height - picture_h;
    // Halving the border and rounding down to even keeps the offsets even, e.g. a 118-line border
    // gives 58 on top and 60 below.
    const int left = border_x / 4 * 2;
    const int top = border_y / 4 * 2;

    std::ostringstream s;
    // The file name goes into a comment line, so control characters are replaced first.
    const std::string name = comment_safe(base_name(video_path));
    s << "# DVD-ready script for " << name << ", made by QVgui. Edit it freely: QVgui\n"
      << "# never writes over it.\n"
      << "#\n"
      << "# Source: " << p.width << "x" << p.height << ", " << rate_text(static_cast<double>(p.rate_num) / p.rate_den)
      << " fps (" << p.rate_num << "/" << p.rate_den << "), " << p.frame_count << " frames, ";
    if (sar_known)
        s << "sample aspect ratio " << p.sar_num << ":" << p.sar_den;
    else
        s << "sample aspect ratio unknown (square pixels assumed)";
    char dar_text[32];
    std::snprintf(dar_text, sizeof dar_text, "%.3f", dar);
    s << ",\n# display aspect " << dar_text << ":1.\n"
      << "#\n"
      << "# QVgui sets the Main page's aspect ratio and 3:2 pulldown from the next line each time\n"
      << "# this script opens.\n"
      << RECORD_PREFIX << (script.aspect == DvdAspect::four_three ? "4:3" : "16:9")
      << RECORD_PULLDOWN << (script.pulldown ? "on" : "off") << "\n\n";

    // The quoted path opens the source; the crop, colour conversion and rate lines follow before
    // any resizing.
    s << "FFVideoSource(" << *source << ")\n";
    if (width != p.width || height != p.height) {
        s << "# Planar 4:2:0 video needs an even width and height.\n"
          << "Crop(0, 0, " << width << ", " << height << ")\n";
    }
    // Sources that are not planar 4:2:0 are converted, so the later filters get YV12.
    if (!p.planar_420) s << "ConvertToYV12()\n";
    s << "\n" << rate.comment << rate.lines;

    s << "\n# Frame: " << DVD_WIDTH << "x" << frame_height << " at "
      << (script.aspect == DvdAspect::four_three ? "4:3" : "16:9");
    if (border_x == 0 && border_y == 0)
        s << ", filled by the picture.\n";
    else
        s << ": the picture is " << picture_w << "x" << picture_h << " inside black borders.\n";
    // The resize is skipped when the even-sized source already has the picture size.
    if (picture_w != width || picture_h != height) s << "LanczosResize(" << picture_w << ", " << picture_h << ")\n";
    if (border_x != 0 || border_y != 0)
        s << "AddBorders(" << left << ", " << top << ", " << border_x - left << ", " << border_y - top << ")\n";
    script.text = s.str();
    return script;
}

std::optional<ScriptFrameRecord> parse_script_frame_record(const std::string& text) {
    // Only the head is searched. Lines are split on '\n' with a trailing '\r' removed, and the
    // first line starting with the prefix decides the result.
    const std::string head = text.substr(0, RECORD_SEARCH_BYTES);
    const std::string prefix = RECORD_PREFIX;
    for (size_t at = 0; at < head.size();) {
        size_t end = head.find('\n', at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        ScriptFrameRecord record;
        std::string rest = line.substr(prefix.size());
        // Erasing 3 or 4 characters leaves the comma, so the rest must equal ", 3:2 pulldown on"
        // or ", 3:2 pulldown off" exactly; anything else on a prefix line gives no record.
        if (rest.compare(0, 4, "4:3,") == 0) {
            record.aspect = DvdAspect::four_three;
            rest.erase(0, 3);
        } else if (rest.compare(0, 5, "16:9,") == 0) {
            record.aspect = DvdAspect::sixteen_nine;
            rest.erase(0, 4);
        } else {
            return std::nullopt;
        }
        if (rest == std::string(RECORD_PULLDOWN) + "on")
            record.pulldown = true;
        else if (rest != std::string(RECORD_PULLDOWN) + "off")
            return std::nullopt;
        return record;
    }
    return std::nullopt;
}

std::optional<ScriptFrameRecord> read_script_frame_record(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string head(RECORD_SEARCH_BYTES, '\0');
    const size_t n = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    // A short read shrinks the head to the bytes read; a file that cannot be opened gives no
    // record.
    head.resize(n);
    return parse_script_frame_record(head);
}

std::optional<std::string> save_new_script(const std::string& folder, const std::string& video_path,
                                           const std::string& text) {
    std::string stem = base_name(video_path);
    // The last extension is cut unless the name begins with that dot, e.g. "clip.mp4" gives
    // "clip"; an empty stem becomes "video".
    if (const auto dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    if (stem.empty()) stem = "video";

    // The script this video already has from an earlier open, unchanged, is used again rather
    // than copied under a new name.
    for (int i = 1; i <= 999; ++i) {
        const std::string candidate =
            folder + stem + (i == 1 ? "" : "_" + std::to_string(i)) + ".avs";
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) break;
        if (same_text(candidate, text)) return candidate;
    }

    // The text goes to a unique temporary file in the same folder and is then hard-linked under
    // the first free name. link fails with EEXIST instead of replacing a file, and the temporary
    // name is removed either way.
    std::string temp = folder + ".qvgui-script-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::nullopt;
    ::fchmod(fd, 0644);
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried; a zero-byte or failed write ends the loop as a failure.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    std::optional<std::string> saved;
    // The errno of the failing step is kept across unlink and restored for the caller when nothing
    // was saved.
    int error = ok ? 0 : errno;
    for (int i = 1; ok && i <= 999; ++i) {
        const std::string candidate = folder + stem + (i == 1 ? "" : "_" + std::to_string(i)) + ".avs";
        if (::link(temp.c_str(), candidate.c_str()) == 0) {
            saved = candidate;
            break;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    ::unlink(temp.c_str());
    if (!saved) errno = error;
    return saved;
}

std::string user_script_folder() {
    std::filesystem::path base;
    // Only absolute values are used: XDG_DATA_HOME comes first, then HOME with .local/share, and
    // otherwise the empty result means no folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::filesystem::path(home) / ".local/share";
    else
        return {};
    const std::filesystem::path folder = base / "qvgui" / "scripts";
    std::error_code ec;
    // The folder is created when missing. A failure or a non-folder gives an empty string, and
    // success ends in '/', so names can be appended directly.
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) return {};
    return folder.string() + "/";
}

}  // namespace qv
