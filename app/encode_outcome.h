// What the message line says once the encoder has ended: its exit status is the outcome, and a
// successful end must have left an output file that this encode wrote.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"

namespace qv {

// What was at the output path before the encoder started, so that a file left from an earlier
// encode is not taken for this encode's output.
struct OutputStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
};

OutputStamp stamp_output(const std::string& path);

// " encoding finished" when the encoder ended with status 0 and the output path holds a file it
// wrote (new or changed since `before`); " encoding finished, WARNING, no output file written" when
// it ended with 0 but left none; " encoding failed, encoder exit code N" or " encoding failed,
// encoder ended by signal N" otherwise. A child that ended unseen (reaped elsewhere) is judged by
// its output alone.
std::string encode_outcome_message(const ProcessExit& exit, const std::string& output,
                                   const OutputStamp& before);

}  // namespace qv
