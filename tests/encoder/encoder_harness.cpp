/*
 * Sets up a scratch program folder holding copies of the encoder and its frame server, writes
 * QV.ini from padded keyword lines, and runs the encoder as a child process. start forks, sends
 * standard input from /dev/null and both output streams into stderr.txt in the temporary folder,
 * and leaves only the display the test chose. finish waits for the child and reads that file back,
 * and run joins the two steps, so a test may poll errors_so_far in between.
 */
#include "tests/encoder/encoder_harness.h"

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qvenc::test {

namespace fs = std::filesystem;

// An empty value gives the bare keyword, as for *ADAPTIVEMATRIX; otherwise "*PROFILE" (8
// characters) gets 10 spaces, so the value starts in column 19, and a keyword of 18 or more
// characters is followed directly by its value.
std::string line(const std::string& keyword, const std::string& value) {
    if (value.empty()) return keyword;
    std::string l = keyword;
    if (l.size() < 18) l.resize(18, ' ');
    return l + value;
}

// Trim's end is inclusive: frames 10 gives Trim(0, 9), ten frames.
std::string bars_script(int frames, const std::string& rate) {
    return "ColorBars(352, 288, pixel_type=\"YV12\").AssumeFPS(" + rate + ").Trim(0, " +
           std::to_string(frames - 1) + ")\n";
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void EncoderDir::SetUp() {
    ASSERT_FALSE(tmp_.path().empty());
    // The folders must exist before copy_file can put files into them.
    fs::create_directories(prog() + "frameserver");
    fs::create_directories(work());
    fs::copy_file(std::string(QV_PROGRAM_DIR) + "/QVenc_019.exe", prog() + "QVenc_019.exe");
    fs::copy_file(std::string(QV_PROGRAM_DIR) + "/frameserver/libavisynth.so",
                  prog() + "frameserver/libavisynth.so");
}

std::string EncoderDir::script(const std::string& name, const std::string& text) const {
    write_all(work() + name, text);
    return work() + name;
}

void EncoderDir::ini(const std::string& input, const std::vector<std::string>& lines) const {
    std::string text;
    if (!input.empty()) text += line("*INFILE", input) + "\n" + line("*OUTFILE", output()) + "\n";
    for (const std::string& l : lines) text += l + "\n";
    write_all(prog() + "QV.ini", text);
}

int EncoderDir::start(long file_size_limit) const {
    const std::string program = prog() + "QVenc_019.exe";
    const std::string errors = tmp_.path() + "/stderr.txt";
    write_all(errors, "");  // nothing of an earlier run is read as this one's
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A child that cannot open its streams ends with 126, and one whose execv fails ends with
        // 127; finish reports these like any other exit status.
        if (in < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(err, 2);
        ::dup2(err, 1);
        ::setsid();
        // No display unless the test asks for one: the program then shows no window.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
        ::setenv("QV_NO_POWER_OFF", "1", 1);  // a test never powers the machine off
        // "QT_QPA_PLATFORM=offscreen" splits at its first '=' into a name and a value; a string
        // with no '=', such as an empty one, sets nothing.
        const std::size_t eq = display.find('=');
        if (eq != std::string::npos)
            ::setenv(display.substr(0, eq).c_str(), display.substr(eq + 1).c_str(), 1);
        // The soft and hard limits are both set in the child only, so the test process itself can
        // still write freely.
        if (file_size_limit > 0) {
            struct rlimit r {static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    return static_cast<int>(pid);
}

std::string EncoderDir::errors_so_far() const { return read_all(tmp_.path() + "/stderr.txt"); }

RunResult EncoderDir::finish(int pid) const {
    RunResult r;
    int status = 0;
    // A failed fork (pid -1) or a failed wait returns the default result: status -1 and no errors.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.errors = errors_so_far();
    return r;
}

RunResult EncoderDir::run(long file_size_limit) const { return finish(start(file_size_limit)); }

RunResult EncoderDir::run_fast(const std::string& input, std::vector<std::string> lines) const {
    lines.push_back(line("*PROFILE", "fast"));
    ini(input, lines);
    return run();
}

qv::test::mpeg2::Stream EncoderDir::stream() const { return qv::test::mpeg2::parse_file(output()); }

}  // namespace qvenc::test
