// A scratch program directory holding the encoder program and the bundled frame server, a
// QV.ini written line by line, and a run of the program as the front end starts it: no
// arguments, standard input from /dev/null, standard error kept.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mpeg2_stream.h"
#include "tests/support/temp_dir.h"

namespace qvenc::test {

// "*KEYWORD" padded to 18 columns and its value, as the settings writer writes a line.
std::string line(const std::string& keyword, const std::string& value = std::string());

// A short PAL clip of colour bars: `frames` frames of 352x288 at 25 fps.
std::string bars_script(int frames, const std::string& rate = "25, 1");

struct RunResult {
    int status = -1;      // exit status, or -1 when it ended by a signal
    std::string errors;   // what it wrote on standard error
};

class EncoderDir : public ::testing::Test {
protected:
    void SetUp() override;

    // Writes a script into the work folder and returns its path.
    std::string script(const std::string& name, const std::string& text) const;
    // Writes QV.ini with these lines; `input` and the output (work/out.m2v) lead unless empty.
    void ini(const std::string& input, const std::vector<std::string>& lines) const;
    // Runs the program; `file_size_limit` > 0 limits the size of any file it writes.
    RunResult run(long file_size_limit = 0) const;
    // The same in two steps: start it, and wait for its end.
    int start(long file_size_limit = 0) const;
    RunResult finish(int pid) const;
    std::string errors_so_far() const;
    // Writes QV.ini with these lines and *PROFILE fast, and runs the program.
    RunResult run_fast(const std::string& input, std::vector<std::string> lines) const;
    qv::test::mpeg2::Stream stream() const;

    std::string prog() const { return tmp_.path() + "/prog/"; }
    std::string work() const { return tmp_.path() + "/work/"; }
    std::string output() const { return work() + "out.m2v"; }

    qv::test::TempDir tmp_{"qvenc"};
    // The display the program is started with, as "NAME=value" ("QT_QPA_PLATFORM=offscreen",
    // "DISPLAY=:5"); empty: no display at all.
    std::string display;
};

std::string read_all(const std::string& path);
void write_all(const std::string& path, const std::string& bytes);

}  // namespace qvenc::test
