/*
 * Checks qv::HeldFile and its free helpers against the file system and against other processes. A
 * forked holder takes a file shared or exclusively and reports over a pipe once it holds it, so
 * the parent can probe file_held and remove_if_not_held while the hold is alive and again after
 * SIGKILL. Other tests cover temporaries made from an XXXXXX template, a lock file passed between
 * two holders, the kinds of path remove_if_not_held refuses, and the stem-plus-six-characters rule
 * of created_from.
 */
#include "platform/held_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using qv::HeldFile;

void write_bytes(const std::string& path, const std::string& bytes) {
    // O_TRUNC lets a later loop round rewrite a name left by an earlier one from scratch.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat rather than stat, so a symbolic link is checked as itself and counts as present even
    // without its target.
    return ::lstat(path.c_str(), &st) == 0;
}

// A process that holds `path` as `how` says until it is killed; returns once it holds it.
pid_t holder(const std::string& path, char how) {
    // The pipe is the handshake: the parent blocks on its read until the child has tried to hold
    // the file and written '1' on success or '0' on failure.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    // In the child, 'x' takes the file exclusively with try_take and anything else holds it shared
    // with hold. It then sleeps in pause until a signal ends it, so the hold lasts exactly as long
    // as the process.
    if (pid == 0) {
        HeldFile f;
        std::string error;
        const bool ok = how == 'x' ? f.try_take(path) : f.hold(path);
        (void)!::write(ready[1], ok ? "1" : "0", 1);
        for (;;) ::pause();
    }
    char answer = '0';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    // A failed hold gives -1, which the caller's ASSERT_GT on the pid turns into a test failure.
    return answer == '1' ? pid : -1;
}

// SIGKILL gives the holder no chance to release anything itself, and waitpid reaps it so the
// process is gone before the file is probed again.
void kill_hard(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// What a process holds stays until it ends, however it ends; then it is a leftover that goes.
TEST(HeldFile, AHeldFileStaysUntilItsHolderIsKilledThenGoes) {
    qv::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Both rounds use the same name, so the removal that ends the first round is what lets the
    // second start with a fresh file.
    for (char how : {'s', 'x'}) {
        SCOPED_TRACE(how == 's' ? "held shared" : "taken exclusively");
        const std::string path = dir.file("QV.dbs.AbC123");
        write_bytes(path, "statistics");
        const pid_t pid = holder(path, how);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(qv::file_held(path));
        EXPECT_FALSE(qv::remove_if_not_held(path));
        EXPECT_TRUE(exists(path));
        kill_hard(pid);
        EXPECT_FALSE(qv::file_held(path));
        EXPECT_TRUE(qv::remove_if_not_held(path));
        EXPECT_FALSE(exists(path));
    }
}

TEST(HeldFile, ACreatedTemporaryIsHeldAndGoesWithItsHolderUnlessKept) {
    qv::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string error, path;
    {
        HeldFile temp;
        ASSERT_TRUE(temp.create(dir.file(".out.m2v.partXXXXXX"), error)) << error;
        path = temp.path();
        // Strips the directory and its separator so created_from sees the bare name: the stem plus
        // the six characters that replaced XXXXXX.
        EXPECT_TRUE(qv::created_from(path.substr(dir.path().size() + 1), ".out.m2v.part"));
        EXPECT_TRUE(qv::file_held(path));
        EXPECT_FALSE(qv::remove_if_not_held(path));
    }
    // Leaving the scope destroyed temp, and the file it created went with it.
    EXPECT_FALSE(exists(path));

    HeldFile kept;
    ASSERT_TRUE(kept.create(dir.file("QV.dbs.XXXXXX"), error)) << error;
    path = kept.path();
    // keep marks the file to outlive its holder; after release it still exists, but nobody holds
    // it.
    kept.keep();
    kept.release();
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(qv::file_held(path));

    HeldFile nowhere;
    // Creating in a directory that does not exist fails and fills error.
    EXPECT_FALSE(nowhere.create(dir.file("missing/QV.dbs.XXXXXX"), error));
    EXPECT_FALSE(error.empty());
}

TEST(HeldFile, ALockFileIsTakenByOneAtATime) {
    qv::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string lock = dir.file("QV.lock");
    EXPECT_FALSE(qv::file_held(lock));
    HeldFile first, second;
    ASSERT_TRUE(first.try_take(lock));
    EXPECT_TRUE(qv::file_held(lock));
    // While first holds the lock, a second try_take fails at once rather than waiting.
    EXPECT_FALSE(second.try_take(lock));
    first.release();
    EXPECT_TRUE(exists(lock));  // a lock file stays; only its lock goes
    EXPECT_FALSE(qv::file_held(lock));
    EXPECT_TRUE(second.try_take(lock));
}

// Only regular files nobody holds, and only those the caller calls its own.
TEST(HeldFile, LinksFoldersAndFilesNotOursAreNeverRemoved) {
    qv::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    write_bytes(dir.file("victim"), "keep me");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    write_bytes(dir.file("foreign"), "not a stream");
    // A sample ownership check. remove_if_not_held hands it the opened descriptor and its stat,
    // and the file counts as ours only if its first byte is zero. "foreign" starts with a letter,
    // so it is refused.
    const auto stream_start = [](int fd, const struct stat&) {
        char c = 0;
        return ::pread(fd, &c, 1, 0) == 1 && c == 0;
    };
    EXPECT_FALSE(qv::remove_if_not_held(dir.file("link")));
    EXPECT_FALSE(qv::remove_if_not_held(dir.file("folder")));
    EXPECT_FALSE(qv::remove_if_not_held(dir.file("foreign"), stream_start));
    // A path that does not exist also gives false.
    EXPECT_FALSE(qv::remove_if_not_held(dir.file("missing")));
    for (const char* name : {"victim", "link", "folder", "foreign"})
        EXPECT_TRUE(exists(dir.file(name))) << name;
    EXPECT_FALSE(qv::file_held(dir.file("link")));
}

TEST(HeldFile, CreatedNamesAreTheStemAndSixLettersOrDigits) {
    struct Case {
        const char* name;
        bool created;
    };
    const Case cases[] = {
        {"QV.dbs.a1B2c3", true},  {"QV.dbs.a1B2c", false}, {"QV.dbs.a1B2c34", false},
        {"QV.dbs.a1-2c3", false}, {"QV.dbs", false},       {"XQV.dbs.a1B2c3", false},
    };
    // Only the first case passes; the others have five or seven characters, a hyphen, the stem
    // alone, or a leading character before the stem.
    for (const Case& c : cases) EXPECT_EQ(qv::created_from(c.name, "QV.dbs."), c.created) << c.name;
}

}  // namespace
