/*
 * Tests the encode launch path reached through handle_event, plus the About, Exit and ignored
 * events on the same window. Each test sets up a program directory holding the test encoder, sets
 * environment variables that steer how that encoder behaves, and clicks ENCODE. It then checks the
 * status message, the calls recorded by the scripted shell, the files left in the folder, and the
 * key=value report the encoder wrote about what it saw. The Launch fixture points the output at
 * movie.m2v and makes the encoder write it by default. make_index_project adds a version 13
 * decoder library so the copy and cleanup steps run. Shells that override hide_main_window, which
 * is reached while the encoder runs, kill the encoder or start a second instance mid-encode.
 */
#include "app/encoder_launch.h"

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/dispatch.h"
#include "launch_fixture.h"
#include "platform/held_file.h"
#include "settings/defaults.h"
#include "tests/support/temp_dir.h"

namespace qv::testing_launch {
namespace {

// Sets a variable of the test encoder for the life of the object.
class EncoderVariable {
public:
    // setenv is called with overwrite 1, so any earlier value is replaced. Only the name pointer
    // is kept, so the name must outlive the object; every caller here passes a string literal.
    EncoderVariable(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    // The variable is unset rather than restored, so after an inner object of the same name ends,
    // the variable stays unset even if an outer one still exists.
    ~EncoderVariable() { ::unsetenv(name_); }
    // Copies are deleted because two copies would each unset the same variable.
    EncoderVariable(const EncoderVariable&) = delete;
    EncoderVariable& operator=(const EncoderVariable&) = delete;

private:
    const char* name_;
};

constexpr const char* TEST_ENCODER_OUTPUT = "test encoder output\n";

class Launch : public ProgramDir {
protected:
    // Every test starts with an output path inside the program directory and the output-writing
    // variable set. Tests that need no output call writes_output_.reset().
    void SetUp() override {
        ProgramDir::SetUp();
        core_.settings.output_path = prog_ + "movie.m2v";
        core_.settings.output_set = true;
        // The stand-in writes the output file, as a successful encode does.
        writes_output_.emplace("QV_TEST_ENCODER_WRITE_OUTPUT", "1");
    }
    // Sends a clicked event for a window control by the same route the window uses, so the
    // dispatch code decides what the click does.
    void click(int id) { handle_event(core_, PageId::window, id, UiEvent::clicked); }
    // An index project of version 13 whose decoder library is a small marked file.
    void make_index_project() {
        write_text(dir_ / "DGDecode" / "DGDecode13.dll", "decoder library 13");
        core_.source.is_project = true;
        core_.source.project_version = 13;
        // The path is built from prog_ while the file is written under dir_, so both must name the
        // same folder.
        core_.source.decoder_library_path = prog_ + "DGDecode/DGDecode13.dll";
    }
    // This is an optional so a test can drop the variable with reset() or set it again with
    // emplace(). On an engaged optional, emplace destroys the old object (unsetting) before
    // constructing the new one (setting).
    std::optional<EncoderVariable> writes_output_;
};

TEST_F(Launch, TheEncoderStartsWithoutArgumentsInOurDirectoryWithQvIniBesideIt) {
    EncoderVariable probe("QV_TEST_ENCODER_ENV_PROBE", "inherited");
    click(win::ENCODE);

    EXPECT_TRUE(shell_.questions.empty()) << "no output file, no question";
    EXPECT_EQ(message(), " encoding finished");
    auto r = report();
    // An argc of 1 means the encoder got only its own name, so settings can reach it only through
    // QV.ini.
    EXPECT_EQ(r["argc"], "1");
    EXPECT_EQ(r["argv[0]"], prog_ + "QVenc_019.exe");
    EXPECT_EQ(r["cwd"], fs::current_path().string());
    EXPECT_EQ(r["program_dir"], prog_);
    EXPECT_EQ(r["env_probe"], "inherited");
    // The encoder's standard input is not the test's own input.
    EXPECT_EQ(r["stdin"], "dev_null");
    ASSERT_EQ(r["qv_ini_exists"], "yes");
    // The file the encoder read is the one the front end wrote for this record, and it stays.
    std::string ini = read_text(dir_ / "QV.ini");
    EXPECT_NE(ini.find("*OUTFILE"), std::string::npos);
    EXPECT_NE(ini.find(prog_ + "movie.m2v"), std::string::npos);
    // Equal hashes show the encoder read exactly the QV.ini still on disk after the run.
    EXPECT_EQ(r["qv_ini_fnv1a64"], fnv1a64(ini));
    // With no index project, no library copy is placed beside the encoder.
    EXPECT_EQ(r["dgdecode_dll_exists"], "no");
    EXPECT_EQ(r["outfile"], prog_ + "movie.m2v");
    // When the encoder looked, no output existed yet: the front end does not create it.
    EXPECT_EQ(r["outfile_exists"], "no");
    EXPECT_EQ(read_text(dir_ / "movie.m2v"), TEST_ENCODER_OUTPUT);

    // One hide and one restore bracket the run, and the focus is cleared once.
    EXPECT_EQ(shell_.hides, 1);
    EXPECT_EQ(shell_.restores, 1);
    EXPECT_EQ(shell_.focus_clears, 1);
    EXPECT_TRUE(shell_.sleeps.empty()) << "no library copy, no pause";
}

TEST_F(Launch, AnIndexProjectHandsTheEncoderItsLibraryAndEverythingLeftIsRemovedAfterwards) {
    make_index_project();
    // The stale copy must be replaced by the version 13 library, which the report's hash below
    // confirms.
    write_text(dir_ / "DGDecode.dll", "stale copy");
    // This asks the encoder to leave QV.dbs behind, so the check that it is gone shows the front
    // end removes it.
    EncoderVariable leave("QV_TEST_ENCODER_LEAVE_DBS", "1");
    click(win::ENCODE);

    EXPECT_EQ(message(), " encoding finished");
    auto r = report();
    EXPECT_EQ(r["dgdecode_dll_exists"], "yes");
    EXPECT_EQ(r["dgdecode_dll_fnv1a64"], fnv1a64("decoder library 13"));
    // A single 500 pause follows the library copy; with no copy, sleeps stays empty.
    EXPECT_EQ(shell_.sleeps, std::vector<int>{500});
    EXPECT_FALSE(fs::exists(dir_ / "DGDecode.dll"));
    EXPECT_FALSE(fs::exists(dir_ / "QV.dbs"));
    // Only the copy beside the encoder is removed; the source in DGDecode stays.
    EXPECT_EQ(read_text(dir_ / "DGDecode" / "DGDecode13.dll"), "decoder library 13");
    EXPECT_TRUE(fs::exists(dir_ / "QV.ini"));
}

// A program directory deeper than the 512 characters of an entry: the library is copied to, the
// settings written to and the encoder started from the real names.
TEST(LaunchDeep, TheEncoderStartsFromAProgramDirectoryOfAnyDepth) {
    test::TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    fs::path deep = scratch.path();
    while (deep.string().size() < 520) deep /= std::string(40, 'd');
    fs::create_directories(deep / "DGDecode");
    fs::copy_file(TEST_ENCODER, deep / "QVenc_019.exe");
    write_text(deep / "DGDecode" / "DGDecode13.dll", "decoder library 13");
    const std::string prog = deep.string() + "/";
    Core core;
    ScriptedShell shell;
    // discover_environment derives program_dir and decoder_dir from the program path given, so
    // "QVgui" only has to sit inside deep.
    discover_environment(core, prog + "QVgui");
    reset_to_defaults(core);
    core.shell = &shell;
    core.source.is_project = true;
    core.source.project_version = 13;
    core.source.decoder_library_path = core.env.decoder_dir + "DGDecode13.dll";
    handle_event(core, PageId::window, win::ENCODE, UiEvent::clicked);

    EXPECT_TRUE(core.message.message_text().starts_with(" encoding finished"));
    // The report is read directly here because this test has no Launch fixture to read it.
    std::string report = read_text(deep / "QVenc_report.txt");
    EXPECT_NE(report.find("argv[0]=" + prog + "QVenc_019.exe\n"), std::string::npos);
    EXPECT_NE(report.find("dgdecode_dll_fnv1a64=" + fnv1a64("decoder library 13")), std::string::npos);
    EXPECT_TRUE(fs::exists(deep / "QV.ini"));
    EXPECT_FALSE(fs::exists(deep / "DGDecode.dll"));
}

TEST_F(Launch, AScriptInputGetsNoCopyYetAStaleCopyIsDeleted) {
    core_.source.is_script = true;
    // A script input with version 0 has no library to copy, yet the cleanup still runs afterwards.
    core_.source.project_version = 0;
    write_text(dir_ / "DGDecode.dll", "stale copy");
    click(win::ENCODE);

    EXPECT_EQ(message(), " encoding finished");
    // The encoder saw the stale file as it was: nothing was copied over it.
    EXPECT_EQ(report()["dgdecode_dll_fnv1a64"], fnv1a64("stale copy"));
    EXPECT_TRUE(shell_.sleeps.empty());
    EXPECT_FALSE(fs::exists(dir_ / "DGDecode.dll"));
}

TEST_F(Launch, NoAtTheOverwriteQuestionLeavesEveryFileUntouched) {
    make_index_project();
    write_text(dir_ / "movie.m2v", "earlier encode");
    write_text(dir_ / "QV.ini", "*BITRATE 1234\n");
    write_text(dir_ / "DGDecode.dll", "stale copy");
    // The scripted shell answers the single overwrite question with no.
    shell_.yes_no_answers = {false};
    click(win::ENCODE);

    ASSERT_EQ(shell_.questions.size(), 1u);
    EXPECT_EQ(shell_.questions[0].first, "m2v output file already exists, OVERWRITE ?");
    EXPECT_EQ(shell_.questions[0].second, "QV message");
    EXPECT_EQ(message(), " please rename outputfile");
    EXPECT_EQ(read_text(dir_ / "movie.m2v"), "earlier encode");
    EXPECT_EQ(read_text(dir_ / "QV.ini"), "*BITRATE 1234\n");
    EXPECT_EQ(read_text(dir_ / "DGDecode.dll"), "stale copy");
    // The refusal comes before anything is written, copied or started, and the window is never
    // hidden.
    EXPECT_FALSE(encoder_ran());
    EXPECT_EQ(shell_.hides, 0);
    EXPECT_TRUE(shell_.sleeps.empty());
}

TEST_F(Launch, YesOverwritesAndASecondEncodeAsksAgain) {
    write_text(dir_ / "movie.m2v", "earlier encode");
    // Two yes answers are queued because movie.m2v exists before both encodes, so each one asks.
    shell_.yes_no_answers = {true, true};
    click(win::ENCODE);
    EXPECT_EQ(message(), " encoding finished");
    ASSERT_TRUE(encoder_ran());
    // The front end leaves the output to the encoder, which found it in place.
    EXPECT_EQ(report()["outfile_exists"], "yes");
    EXPECT_EQ(read_text(dir_ / "movie.m2v"), TEST_ENCODER_OUTPUT);

    // Removing the first report means the checks after the second click only see a report written
    // by the second run.
    fs::remove(dir_ / "QVenc_report.txt");
    // Changing the message first shows that the second "encoding finished" is new.
    core_.show(" something else");
    click(win::ENCODE);
    EXPECT_EQ(shell_.questions.size(), 2u);
    EXPECT_EQ(message(), " encoding finished");
    EXPECT_TRUE(encoder_ran());
    EXPECT_EQ(shell_.hides, 2);
    EXPECT_EQ(shell_.restores, 2);
}

TEST_F(Launch, AMissingEncoderLeavesTheRewrittenSettingsAndTheLibraryCopy) {
    make_index_project();
    // Removing the encoder while an index project is set shows its presence is checked only after
    // QV.ini is rewritten and the library copied.
    fs::remove(dir_ / "QVenc_019.exe");
    write_text(dir_ / "QV.ini", "old\n");
    click(win::ENCODE);

    EXPECT_EQ(message(), " encoder " + prog_ + "QVenc_019.exe NOT found");
    EXPECT_NE(read_text(dir_ / "QV.ini"), "old\n");
    EXPECT_NE(read_text(dir_ / "QV.ini").find("*OUTFILE"), std::string::npos);
    // The library copy is left in place when the encoder is missing.
    EXPECT_EQ(read_text(dir_ / "DGDecode.dll"), "decoder library 13");
    EXPECT_EQ(shell_.hides, 0);
}

TEST_F(Launch, AFolderInPlaceOfTheEncoderIsNoEncoder) {
    fs::remove(dir_ / "QVenc_019.exe");
    // A directory with the encoder's name counts as not found rather than as a failed start.
    fs::create_directory(dir_ / "QVenc_019.exe");
    click(win::ENCODE);
    EXPECT_EQ(message(), " encoder " + prog_ + "QVenc_019.exe NOT found");
    EXPECT_EQ(shell_.hides, 0);
}

TEST_F(Launch, AnEncoderThatCannotBeStartedIsReportedAndTheLibraryCopyRemoved) {
    make_index_project();
    // Without any execute permission even root cannot run it.
    fs::permissions(dir_ / "QVenc_019.exe", fs::perms::owner_read | fs::perms::owner_write);
    click(win::ENCODE);

    EXPECT_EQ(message(), " failed to start encoding, can't create process");
    // After a failed start the library copy is removed, but QV.ini is kept.
    EXPECT_FALSE(fs::exists(dir_ / "DGDecode.dll"));
    EXPECT_TRUE(fs::exists(dir_ / "QV.ini"));
    EXPECT_FALSE(encoder_ran());
    EXPECT_EQ(shell_.hides, 0) << "the window is hidden only once the encoder runs";
    EXPECT_EQ(shell_.restores, 0);
}

// Settings that cannot be written stop the encode with the writer's message continued.
TEST_F(Launch, SettingsThatCannotBeWrittenStopTheEncodeBeforeTheStart) {
    struct Case {
        const char* name;
        bool invalid_quantizer;
        bool ini_is_folder;
        const char* message;
    };
    // The first case fails on the CQ value; the second fails only because a folder blocks the
    // file.
    const Case cases[] = {
        {"invalid quantizer", true, false,
         " QV.ini write aborted, invalid CQ value, not a number, can't start encode..."},
        // Running as root, permissions do not stop a write; a folder in the file's place does.
        {"unwritable QV.ini", false, true, " error writing ini file, can't start encode..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all is needed because the previous case may have left a folder at QV.ini.
        fs::remove_all(dir_ / "QV.ini");
        fs::remove(dir_ / "DGDecode.dll");
        make_index_project();
        if (c.ini_is_folder) {
            fs::create_directory(dir_ / "QV.ini");
        } else {
            write_text(dir_ / "QV.ini", "old\n");
        }
        core_.settings.constant_quant = c.invalid_quantizer;
        // With constant_quant on, "five" makes the CQ value invalid. "5.000" keeps it valid so
        // only the folder can stop the write.
        core_.settings.cq_value = c.invalid_quantizer ? "five" : "5.000";
        click(win::ENCODE);

        EXPECT_EQ(message(), c.message);
        EXPECT_FALSE(encoder_ran());
        EXPECT_EQ(shell_.hides, 0);
        // A folder cannot be read as text, so the old content is checked only in the file case.
        if (!c.ini_is_folder) {
            EXPECT_EQ(read_text(dir_ / "QV.ini"), "old\n");
        }
        // The library was placed before the settings were written.
        EXPECT_EQ(read_text(dir_ / "DGDecode.dll"), "decoder library 13");
    }
}

TEST_F(Launch, NothingHappensWhileTheSceneChangeScanRuns) {
    write_text(dir_ / "movie.m2v", "earlier encode");
    make_index_project();
    // With the scan running, the encode must stop before the overwrite question, even though
    // movie.m2v exists.
    core_.scan_running = true;
    click(win::ENCODE);
    EXPECT_EQ(message(), " can't start encode while scene change detection scan is running");
    EXPECT_TRUE(shell_.questions.empty());
    // Neither settings nor library are written when the scan blocks the encode.
    EXPECT_FALSE(fs::exists(dir_ / "QV.ini"));
    EXPECT_FALSE(fs::exists(dir_ / "DGDecode.dll"));
    EXPECT_FALSE(encoder_ran());
}

// Kills the encoder from outside once it has reported, while the main window is hidden.
class KillingShell : public ScriptedShell {
public:
    explicit KillingShell(fs::path report) : report_(std::move(report)) {}
    // The thread captures this, so joining in the destructor keeps it from outliving the shell.
    ~KillingShell() override { join(); }
    void join() {
        if (killer_.joinable()) killer_.join();
    }
    // hide_main_window is reached once the encoder runs, so polling starts only then.
    void hide_main_window() override {
        ScriptedShell::hide_main_window();
        killer_ = std::thread([this] {
            // The thread polls up to 3000 times at 10 ms, about 30 seconds, until a "pid=" line
            // ends in a newline, so a half-written number is never read.
            for (int i = 0; i < 3000; ++i) {
                std::string text = read_text(report_);
                auto at = text.find("\npid=");
                // end stays npos when "\npid=" is missing, so one test covers both a missing key
                // and an unfinished line.
                auto end = at == std::string::npos ? at : text.find('\n', at + 5);
                if (end != std::string::npos) {
                    // A restores count of 0 means the window had not come back yet, so the kill
                    // happened during the run.
                    hidden_while_running = restores == 0;
                    // atoi starts at the digits after "pid=" and stops at the newline.
                    killed = ::kill(std::atoi(text.c_str() + at + 5), SIGKILL) == 0;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    bool killed = false;
    bool hidden_while_running = false;

private:
    fs::path report_;
    std::thread killer_;
};

// The message says how the encoder ended; the window comes back and the leftovers go whatever
// the end.
TEST_F(Launch, HoweverTheEncoderEndsTheWindowComesBackAndTheMessageSaysHow) {
    struct Case {
        const char* name;
        const char* variable;           // the stand-in's ending
        const char* value;
        bool writes_output;
        const char* earlier_output;     // a file at the output path before the encode
        const char* message;
    };
    // The cases with exit 0, no output and an earlier file expect the warning. The front end must
    // therefore tell a fresh output from one already there, not merely test that the file exists.
    const Case cases[] = {
        {"clean end with output", "QV_TEST_ENCODER_EXIT", "0", true, nullptr, " encoding finished"},
        {"clean end over an earlier output", "QV_TEST_ENCODER_EXIT", "0", true, "earlier encode",
         " encoding finished"},
        {"clean end without output", "QV_TEST_ENCODER_EXIT", "0", false, nullptr,
         " encoding finished, WARNING, no output file written"},
        {"clean end leaving only the earlier output", "QV_TEST_ENCODER_EXIT", "0", false,
         "earlier encode", " encoding finished, WARNING, no output file written"},
        {"non-zero exit", "QV_TEST_ENCODER_EXIT", "3", false, nullptr,
         " encoding failed, encoder exit code 3"},
        {"non-zero exit after writing", "QV_TEST_ENCODER_EXIT", "255", true, nullptr,
         " encoding failed, encoder exit code 255"},
        {"stopped by the user", "QV_TEST_ENCODER_EXIT", "5", false, "earlier encode",
         " encoding stopped, no output written"},
        {"crash", "QV_TEST_ENCODER_CRASH", "1", true, nullptr,
         " encoding failed, encoder ended by signal 11"},
        {"killed", "QV_TEST_ENCODER_SLEEP_MS", "120000", false, nullptr,
         " encoding failed, encoder ended by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The killed case keeps the encoder asleep for 120 s so the killing shell can end it with
        // SIGKILL, which the message reports as signal 9.
        const bool kill_it = std::string(c.name) == "killed";
        KillingShell killing(dir_ / "QVenc_report.txt");
        ScriptedShell plain;
        plain.yes_no_answers = {true};
        // The plain shell answers yes to the overwrite question asked in the cases with an earlier
        // output; the killed case has none.
        ScriptedShell& shell = kill_it ? killing : plain;
        core_.shell = &shell;
        // Removing the report keeps the poller from finding the previous case's pid.
        fs::remove(dir_ / "QVenc_report.txt");
        fs::remove(dir_ / "movie.m2v");
        if (c.earlier_output) write_text(dir_ / "movie.m2v", c.earlier_output);
        make_index_project();
        // Scoped to one iteration, so one case's ending never reaches the next case.
        EncoderVariable ending(c.variable, c.value);
        EncoderVariable leave("QV_TEST_ENCODER_LEAVE_DBS", "1");
        if (c.writes_output) {
            // The fixture's variable is replaced or dropped to match whether this case writes
            // output.
            writes_output_.emplace("QV_TEST_ENCODER_WRITE_OUTPUT", "1");
        } else {
            writes_output_.reset();
        }
        // Resetting the message shows that each expected message comes from this case's encode.
        core_.show(" before");

        click(win::ENCODE);

        EXPECT_EQ(message(), c.message);
        EXPECT_TRUE(encoder_ran());
        EXPECT_EQ(shell.hides, 1);
        EXPECT_EQ(shell.restores, 1);
        EXPECT_EQ(shell.focus_clears, 1);
        EXPECT_FALSE(fs::exists(dir_ / "DGDecode.dll"));
        EXPECT_FALSE(fs::exists(dir_ / "QV.dbs"));
        // The front end never touches an earlier output the encoder did not replace.
        if (c.earlier_output && !c.writes_output) {
            EXPECT_EQ(read_text(dir_ / "movie.m2v"), c.earlier_output);
        }
        if (kill_it) {
            // Joining first ensures the thread has finished setting killed and
            // hidden_while_running before they are read.
            killing.join();
            EXPECT_TRUE(killing.killed);
            EXPECT_TRUE(killing.hidden_while_running);
        }
    }
    // The shells are locals of the loop, so core_ is pointed back at the fixture's shell.
    core_.shell = &shell_;
}

TEST_F(Launch, WithoutAnOutputFileNamedACleanEndIsNoSuccess) {
    core_.settings.output_path.clear();
    core_.settings.output_set = false;
    click(win::ENCODE);
    // With no output named, the encoder is given an empty outfile, and a clean exit can only warn.
    EXPECT_EQ(report()["outfile"], "");
    EXPECT_EQ(message(), " encoding finished, WARNING, no output file written");
}

TEST_F(Launch, AboutShowsTheThreeLineBoxAndChangesNothing) {
    core_.show(" unchanged");
    click(win::ABOUT);
    ASSERT_EQ(shell_.information.size(), 1u);
    EXPECT_EQ(shell_.information[0].second, "QVgui 019");
    const std::string& text = shell_.information[0].first;
    auto first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    std::string line1 = text.substr(0, first);
    EXPECT_EQ(line1.rfind("MPEG2 encoder by ", 0), 0u);
    // The last 21 characters must be the release suffix.
    EXPECT_EQ(line1.substr(line1.size() - 21), "  -  release 0.19.0.1");
    // The first line must be longer than prefix plus suffix, so some name stands between them.
    EXPECT_GT(line1.size(), std::string("MPEG2 encoder by   -  release 0.19.0.1").size());
    // The first line is followed by an empty line, giving the box three lines.
    EXPECT_EQ(text.substr(first, 2), "\n\n");
    std::string line3 = text.substr(first + 2);
    EXPECT_EQ(line3.rfind("home of QV at: ", 0), 0u);
    // The third line must hold more than its 15-character prefix, and no further newline may
    // follow.
    EXPECT_GT(line3.size(), 15u);
    EXPECT_EQ(line3.find('\n'), std::string::npos);
    EXPECT_EQ(message(), " unchanged");
    EXPECT_TRUE(shell_.quit_requests.empty());
}

TEST_F(Launch, ExitRequestsQuitAndSavesNothing) {
    click(win::EXIT);
    // A single quit request with code 0, without any question or box.
    EXPECT_EQ(shell_.quit_requests, std::vector<int>{0});
    EXPECT_FALSE(fs::exists(dir_ / "QV.ini"));
    EXPECT_TRUE(shell_.questions.empty());
    EXPECT_TRUE(shell_.information.empty());
}

TEST_F(Launch, OnlyClicksOfTheThreeButtonsAreAnswered) {
    core_.show(" unchanged");
    // A focus event on ENCODE and clicks on MESSAGE and TABS must all be ignored.
    handle_event(core_, PageId::window, win::ENCODE, UiEvent::focus_gained);
    handle_event(core_, PageId::window, win::MESSAGE, UiEvent::clicked);
    handle_event(core_, PageId::window, win::TABS, UiEvent::clicked);
    EXPECT_FALSE(encoder_ran());
    EXPECT_FALSE(fs::exists(dir_ / "QV.ini"));
    EXPECT_TRUE(shell_.quit_requests.empty());
    EXPECT_TRUE(shell_.information.empty());
    EXPECT_EQ(message(), " unchanged");
}

TEST_F(Launch, WithoutAWindowSystemAnExistingOutputIsKept) {
    core_.shell = nullptr;
    write_text(dir_ / "movie.m2v", "earlier encode");
    // start_encode is called directly because with no shell there is no window to click. With no
    // one to ask, an existing output is kept.
    start_encode(core_);
    EXPECT_EQ(message(), " please rename outputfile");
    EXPECT_FALSE(encoder_ran());
    fs::remove(dir_ / "movie.m2v");
    start_encode(core_);
    EXPECT_EQ(message(), " encoding finished");
    EXPECT_TRUE(encoder_ran());
}

// Another instance of the program shares the folder: while one encodes, a second one's encode is
// refused before it writes anything, and a second one starting up leaves the encode's files.
class StartingAnotherInstance : public ScriptedShell {
public:
    explicit StartingAnotherInstance(std::string program) : program_(std::move(program)) {}
    // A second Core is discovered in the same program folder while the first encoder runs.
    void hide_main_window() override {
        ScriptedShell::hide_main_window();
        Core other;
        discover_environment(other, program_);
        // This is checked before the second start_encode, so it shows that discovery alone leaves
        // the running encode's library copy.
        library_kept = fs::exists(fs::path(other.env.decoder_copy_path));
        // A distinct output path lets any write by the second instance show up as other.m2v.
        other.settings.output_path = other.env.program_dir + "other.m2v";
        start_encode(other);
        other_message = other.message.message_text();
    }
    bool library_kept = false;
    std::string other_message;

private:
    std::string program_;
};

TEST_F(Launch, AnotherInstanceNeitherCleansUpNorReplacesTheFilesOfARunningEncode) {
    make_index_project();
    StartingAnotherInstance other(prog_ + "QVgui");
    core_.shell = &other;
    click(win::ENCODE);
    EXPECT_EQ(message(), " encoding finished");
    EXPECT_TRUE(other.library_kept);
    EXPECT_EQ(other.other_message, " another encode is running in this program folder");
    // The library the encoder read is still version 13, so the second instance replaced nothing.
    EXPECT_EQ(report()["dgdecode_dll_fnv1a64"], fnv1a64("decoder library 13"));
    EXPECT_FALSE(fs::exists(dir_ / "other.m2v"));
    // Once the encode ended, the folder is free again.
    EXPECT_FALSE(file_held(prog_ + ENCODE_LOCK_NAME));
    EXPECT_FALSE(fs::exists(dir_ / "DGDecode.dll"));
}

TEST_F(Launch, WhileAnotherInstanceEncodesHereNothingIsWrittenOrStarted) {
    make_index_project();
    // Holding the lock file mimics another instance encoding in this folder.
    HeldFile encoding;
    ASSERT_TRUE(encoding.try_take(prog_ + ENCODE_LOCK_NAME));
    click(win::ENCODE);
    EXPECT_EQ(message(), " another encode is running in this program folder");
    EXPECT_FALSE(fs::exists(dir_ / "QV.ini"));
    EXPECT_FALSE(fs::exists(dir_ / "DGDecode.dll"));
    EXPECT_FALSE(encoder_ran());

    // Once the lock is released, the same click goes through to a finished encode.
    encoding.release();
    click(win::ENCODE);
    EXPECT_EQ(message(), " encoding finished");
    EXPECT_TRUE(encoder_ran());
}

}  // namespace
}  // namespace qv::testing_launch
