/*
 * Runs the qvini command in two ways: in process, through qvini::run with string streams and a
 * freshly prepared core for each call, and as the installed program started by the shell, where
 * only exit statuses and written files can be seen. show loads a file, then prints the load
 * message and the settings as they would be written. write loads IN and writes OUT, and a failed
 * load leaves OUT as it was. Bad argument lists return USAGE with both command forms on the error
 * stream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "test_support.h"
#include "tools/qvini/qvini_commands.h"

namespace qv {
namespace {

using testing_support::golden;
using testing_support::prepare;
using testing_support::read_text;
using testing_support::ScratchDir;
using testing_support::write_text;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Each call gets its own program directory and core, so settings loaded by one run never carry
// into the next run within a test.
RunResult run_in_process(const std::vector<std::string>& arguments) {
    ScratchDir program_dir;
    Core core;
    prepare(core, program_dir);
    std::ostringstream out, err;
    RunResult r;
    r.status = qvini::run(core, arguments, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

TEST(Qvini, ShowPrintsTheMessageAndTheList) {
    ScratchDir dir;
    write_text(dir.file("clip.avs"), "x\n");
    write_text(dir.file("a.ini"), "*INFILE " + dir.file("clip.avs") +
                                      "\r\n*bitrate 5000\n*MAXBITRATE 7000\n*INTERLACED\n");
    RunResult r = run_in_process({"show", dir.file("a.ini")});
    EXPECT_EQ(r.status, qvini::PROCESSED);
    // The accepted input counts as opened, as it would be in the program: *MAXBITRATE applies.
    EXPECT_EQ(r.out, " USER ini file successfully processed\n"
                     "*INFILE           " + dir.file("clip.avs") + "\n"
                     "*BITRATE          5000\n"
                     "*MAXBITRATE       7000\n"
                     "*INTERLACED\n*TFF\n"
                     "*MATRIX           mpeg\n");

    // Without an input the maximum does not apply.
    write_text(dir.file("b.ini"), "*MAXBITRATE 7000\n");
    // b.ini names no input, so the message carries the warning and the listing equals the golden
    // defaults: the *MAXBITRATE 7000 line leaves no trace in it.
    r = run_in_process({"show", dir.file("b.ini")});
    EXPECT_EQ(r.out, " USER ini file successfully processed, WARNING, input file not found\n" +
                         golden("defaults_no_input.ini"));
}

TEST(Qvini, WriteRewritesAFileAsSaveIniDoes) {
    ScratchDir dir;
    write_text(dir.file("in.ini"), "*ASPECT 16:9\n*TIMECODE 30 0 0 0\n*PROFILE fast\n");
    RunResult r = run_in_process({"write", dir.file("in.ini"), dir.file("out.ini")});
    EXPECT_EQ(r.status, qvini::PROCESSED);
    // The input has no *INFILE line, hence the warning; the second line reports the write of OUT.
    EXPECT_EQ(r.out, " USER ini file successfully processed, WARNING, input file not found\n"
                     " file successfully written\n");
    // The rewrite normalises the input: hours 30 become 23, *ASPECT 16:9 produces no line, and
    // *BITRATE 4000 and *MATRIX mpeg appear although the input named neither.
    EXPECT_EQ(read_text(dir.file("out.ini")),
              "*BITRATE          4000\n*PROFILE          fast\n*TIMECODE         23  0  0  0\n"
              "*MATRIX           mpeg\n");
}

// A path is carried whole through a rewrite or not at all: the longest its line holds comes back
// the same, a longer one fails the read and nothing is written.
TEST(Qvini, WriteKeepsLongPathsWholeOrRefusesThem) {
    ScratchDir dir;
    // After the padded keyword this path starts in column 19 and is 491 characters long; the
    // second rewrite shows that the written line reads back unchanged.
    const std::string longest = "/" + std::string(490, 'p');
    write_text(dir.file("in.ini"), "*OUTFILE          " + longest + "\n");
    RunResult r = run_in_process({"write", dir.file("in.ini"), dir.file("out.ini")});
    EXPECT_EQ(r.status, qvini::PROCESSED);
    r = run_in_process({"write", dir.file("out.ini"), dir.file("again.ini")});
    EXPECT_EQ(r.status, qvini::PROCESSED);
    EXPECT_NE(read_text(dir.file("again.ini")).find("*OUTFILE          " + longest + "\n"),
              std::string::npos);

    // A 553-character path does not fit its window, so the read fails before any writing, and
    // cut.ini holds nothing afterwards.
    write_text(dir.file("long.ini"), "*OUTFILE          /" + std::string(552, 'p') + "\n");
    r = run_in_process({"write", dir.file("long.ini"), dir.file("cut.ini")});
    EXPECT_EQ(r.status, qvini::FAILED);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), " error processing ini file:: *OUTFILE too long");
    EXPECT_EQ(read_text(dir.file("cut.ini")), "");
}

TEST(Qvini, ErrorsAndUsage) {
    ScratchDir dir;
    // *GOP takes two numbers, so a single one fails the load, with the keyword as the error tag.
    write_text(dir.file("bad.ini"), "*GOP 12\n");
    write_text(dir.file("out.ini"), "keep\n");
    RunResult r = run_in_process({"write", dir.file("bad.ini"), dir.file("out.ini")});
    EXPECT_EQ(r.status, qvini::FAILED);
    EXPECT_EQ(r.out, " error processing ini file:: *GOP\n");
    EXPECT_EQ(read_text(dir.file("out.ini")), "keep\n");  // a failed load writes nothing

    write_text(dir.file("good.ini"), "*BITRATE 5000\n");
    // The input loads, but the output's directory does not exist, so the write itself fails and
    // the status is FAILED as well.
    r = run_in_process({"write", dir.file("good.ini"), dir.file("no/such/out.ini")});
    EXPECT_EQ(r.status, qvini::FAILED);

    // A missing file gives NOT_OPENED, yet show still prints the default listing after the
    // message.
    r = run_in_process({"show", dir.file("none.ini")});
    EXPECT_EQ(r.status, qvini::NOT_OPENED);
    EXPECT_EQ(r.out, " error openening ini file\n" + golden("defaults_no_input.ini"));

    // No arguments, a command without its file, and an unknown command each return USAGE.
    for (auto args : {std::vector<std::string>{}, {"show"}, {"frobnicate", "x"}}) {
        r = run_in_process(args);
        EXPECT_EQ(r.status, qvini::USAGE);
        EXPECT_NE(r.err.find("qvini show FILE"), std::string::npos);
        EXPECT_NE(r.err.find("qvini write IN OUT"), std::string::npos);
    }
}

// The installed program: exit statuses as a script sees them.
int exit_status(const std::string& command_line) {
    // std::system returns a wait status; only a normal exit is decoded, and a signal or a shell
    // that could not run maps to -1.
    int rc = std::system(command_line.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(Qvini, ProgramExitStatuses) {
    ScratchDir dir;
    const std::string qvini = std::string(QV_PROGRAM_DIR) + "/qvini";
    write_text(dir.file("good.ini"), "*BITRATE 5000\n");
    write_text(dir.file("bad.ini"), "*BITRATE\n");
    const std::string quiet = " >/dev/null 2>&1";
    // The exit statuses are 0 for a processed file, 1 for a processing error and 2 for a file that
    // cannot be opened. Paths are single-quoted for the shell, and all output is discarded.
    EXPECT_EQ(exit_status("'" + qvini + "' show '" + dir.file("good.ini") + "'" + quiet), 0);
    EXPECT_EQ(exit_status("'" + qvini + "' show '" + dir.file("bad.ini") + "'" + quiet), 1);
    EXPECT_EQ(exit_status("'" + qvini + "' show '" + dir.file("none.ini") + "'" + quiet), 2);
    EXPECT_EQ(exit_status("'" + qvini + "' write '" + dir.file("good.ini") + "' '" +
                          dir.file("copy.ini") + "'" + quiet),
              0);
    // The copy made by the installed program matches what the in-process write produces for the
    // same input.
    EXPECT_EQ(read_text(dir.file("copy.ini")), "*BITRATE          5000\n*MATRIX           mpeg\n");
}

}  // namespace
}  // namespace qv
