// What the file layer asks of the kernel, seen through stand-ins for fsync and statx defined in
// this program (they take precedence over the C library's; the real calls are reached through
// RTLD_NEXT): the order of syncs around a replacing write, and a birth time the file system
// reports as zero.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Sync {
    bool folder = false;      // a directory was synced
    std::string file_bytes;   // what a synced file held at that moment
    std::string target_bytes; // what the watched target held at that moment
};

std::vector<Sync> syncs;
std::string watched_target;

struct FakeBirth {
    bool active = false;
    std::int64_t modification = 0;
};
FakeBirth fake_birth;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    Sync seen;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        seen.folder = S_ISDIR(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
            if (::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
                seen.file_bytes = bytes;
        }
    }
    if (!watched_target.empty()) seen.target_bytes = contents(watched_target);
    syncs.push_back(seen);
    return real ? real(fd) : 0;
}

extern "C" int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) noexcept {
    using Real = int (*)(int, const char*, int, unsigned, struct statx*);
    static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "statx"));
    if (fake_birth.active) {
        // A file system that sets the birth-time bit but records no birth time.
        *out = {};
        out->stx_mask = STATX_BASIC_STATS | STATX_BTIME;
        out->stx_mode = S_IFREG | 0644;
        out->stx_btime.tv_sec = 0;
        out->stx_mtime.tv_sec = fake_birth.modification;
        return 0;
    }
    return real ? real(dirfd, path, flags, mask, out) : -1;
}

namespace {

// The new bytes are on disk before the rename makes them the file's content, and the folder is
// synced after it, so the rename survives a power loss too.
TEST(DurableWrite, SyncsTheFileBeforeTheRenameAndTheFolderAfter) {
    qv::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string target = dir / "QV.ini";
    std::ofstream(target) << "old\n";
    watched_target = target;
    syncs.clear();
    ASSERT_TRUE(qv::write_file_atomic(target, "*BITRATE 5000\n"));
    watched_target.clear();

    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_FALSE(syncs[0].folder);
    EXPECT_EQ(syncs[0].file_bytes, "*BITRATE 5000\n");
    EXPECT_EQ(syncs[0].target_bytes, "old\n");  // not yet renamed
    EXPECT_TRUE(syncs[1].folder);
    EXPECT_EQ(syncs[1].target_bytes, "*BITRATE 5000\n");
}

TEST(DurableWrite, AZeroBirthTimeCountsAsNone) {
    qv::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir / "libavisynth.so") << "x";
    fake_birth = {true, 1700000000};
    std::int64_t born = -1;
    const bool read = qv::file_birth_time(dir / "libavisynth.so", born);
    fake_birth = {};
    ASSERT_TRUE(read);
    EXPECT_EQ(born, 1700000000);
}

}  // namespace
