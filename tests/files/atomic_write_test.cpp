#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(AtomicWrite, ReplacesWholeKeepsModeAndLeavesNoTemporaryFile) {
    test::TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    fs::path dir = scratch.path();
    std::string target = (dir / "out.ini").string();

    ASSERT_TRUE(write_file_atomic(target, "first\n"));
    ::chmod(target.c_str(), 0600);
    ASSERT_TRUE(write_file_atomic(target, std::string("second\0line\n", 12)));
    std::string back;
    ASSERT_TRUE(read_file(target, back, 1 << 20));
    EXPECT_EQ(back, std::string("second\0line\n", 12));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A missing folder or a directory as target fails and destroys nothing.
    EXPECT_FALSE(write_file_atomic((dir / "missing" / "x.ini").string(), "x"));
    fs::create_directories(dir / "sub");
    EXPECT_FALSE(write_file_atomic((dir / "sub").string(), "x"));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // Reading: limits, directories and missing files.
    EXPECT_FALSE(read_file(target, back, 4));
    EXPECT_FALSE(read_file((dir / "sub").string(), back, 100));
    EXPECT_FALSE(read_file((dir / "nothing").string(), back, 100));
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A link is written through to the file it names, wherever that lives; the link stays a link
// and no temporary file is left in either folder.
TEST(AtomicWrite, WritesThroughSymbolicLinks) {
    test::TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dir = scratch.path();
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    std::ofstream(dir / "real" / "user.ini") << "old\n";
    ::chmod((dir / "real" / "user.ini").c_str(), 0600);
    fs::create_symlink(dir / "real" / "user.ini", dir / "links" / "absolute.ini");
    fs::create_symlink("absolute.ini", dir / "links" / "chain.ini");            // link to a link
    fs::create_symlink("../real/new.ini", dir / "links" / "dangling.ini");     // names no file yet

    struct Case {
        const char* link;
        fs::path named;
    };
    const Case cases[] = {{"absolute.ini", dir / "real" / "user.ini"},
                          {"chain.ini", dir / "real" / "user.ini"},
                          {"dangling.ini", dir / "real" / "new.ini"}};
    for (const Case& c : cases) {
        const std::string text = std::string("written through ") + c.link + "\n";
        ASSERT_TRUE(write_file_atomic((dir / "links" / c.link).string(), text)) << c.link;
        EXPECT_TRUE(fs::is_symlink(dir / "links" / c.link)) << c.link;
        EXPECT_EQ(contents(c.named), text) << c.link;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "real" / "user.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir / "real"), 2u);
    EXPECT_EQ(entries(dir / "links"), 3u);
}

// Only a regular file or a free name may be replaced: a FIFO, a link to a device and a link
// loop are refused and left as they were.
TEST(AtomicWrite, RefusesTargetsThatAreNotRegularFiles) {
    test::TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path dir = scratch.path();
    ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", dir / "device.ini");
    fs::create_symlink("loop_b.ini", dir / "loop_a.ini");
    fs::create_symlink("loop_a.ini", dir / "loop_b.ini");
    for (const char* name : {"pipe.ini", "device.ini", "loop_a.ini"})
        EXPECT_FALSE(write_file_atomic((dir / name).string(), "x\n")) << name;
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.ini"));
    EXPECT_TRUE(fs::is_symlink(dir / "device.ini"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop_a.ini"));
    EXPECT_EQ(entries(dir), 4u);
}

}  // namespace
}  // namespace qv
