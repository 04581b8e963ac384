/*
 * Turns the encoder's end into the message line's text: stamp_output records the output path's
 * size and write time before the encoder starts, and encode_outcome_message afterwards checks the
 * exit status first, then compares a fresh stamp with that earlier one to decide whether this run
 * wrote a file.
 */
#include "app/encode_outcome.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace qv {

namespace {

constexpr const char* FINISHED = " encoding finished";
constexpr const char* NO_OUTPUT = " encoding finished, WARNING, no output file written";
constexpr const char* STOPPED = " encoding stopped, no output written";
// The encoder's exit status when its "stop" (or a stop signal) ended the encode: it removes its
// unfinished output and leaves an earlier one as it was.
constexpr int ENCODER_STOPPED = 5;
constexpr const char* FAILED_EXIT = " encoding failed, encoder exit code ";
constexpr const char* FAILED_SIGNAL = " encoding failed, encoder ended by signal ";

// A file counts as written when it is new or its size or time changed: 1000 bytes at the same time
// before and after means no output.
bool written_since(const std::string& output, const OutputStamp& before) {
    if (output.empty()) return false;
    const OutputStamp after = stamp_output(output);
    if (!after.exists) return false;
    return !before.exists || after.size != before.size || after.modified_ns != before.modified_ns;
}

}  // namespace

OutputStamp stamp_output(const std::string& path) {
    namespace fs = std::filesystem;
    OutputStamp stamp;
    std::error_code ec;
    // Any failure leaves exists false, so a folder or unreadable file counts as absent.
    if (path.empty() || !fs::is_regular_file(path, ec)) return stamp;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return stamp;
    const fs::file_time_type modified = fs::last_write_time(path, ec);
    if (ec) return stamp;
    stamp.exists = true;
    stamp.size = size;
    stamp.modified_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return stamp;
}

std::string encode_outcome_message(const ProcessExit& exit, const std::string& output,
                                   const OutputStamp& before) {
    // Status 5 is tested before the general nonzero case, which would otherwise report it as a
    // failure.
    if (exit.kind == ProcessExit::Kind::exited && exit.status == ENCODER_STOPPED) return STOPPED;
    if (exit.kind == ProcessExit::Kind::exited && exit.status != 0)
        return FAILED_EXIT + std::to_string(exit.status);
    if (exit.kind == ProcessExit::Kind::signalled) return FAILED_SIGNAL + std::to_string(exit.signal);
    // Reached on status 0 or an end neither exited nor signalled; the output alone then decides.
    return written_since(output, before) ? FINISHED : NO_OUTPUT;
}

}  // namespace qv
