#include "platform/held_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {

// A lock on the whole file, owned by the open file description: it goes with the last
// descriptor that shares it, at the latest when the process ends.
bool lock_whole(int fd, short type, bool wait) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

HeldFile::~HeldFile() { release(); }

void HeldFile::release() {
    if (fd_ < 0) return;
    // Removed while still held: nobody else can have taken it for a leftover meanwhile.
    if (temporary_) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    temporary_ = false;
}

bool HeldFile::create(const std::string& pattern, std::string& error) {
    release();
    // A sweep of leftovers may take the new file before it is held: then it is gone when the
    // lock is had, and another name is tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (!lock_whole(fd, F_WRLCK, true) || ::fstat(fd, &st) != 0) {
            error = std::strerror(errno);
            ::unlink(name.data());
            ::close(fd);
            return false;
        }
        if (st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        path_ = name.data();
        temporary_ = true;
        return true;
    }
    error = "its temporary files keep being removed";
    return false;
}

bool HeldFile::hold(const std::string& path) {
    release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !lock_whole(fd, F_RDLCK, true)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

bool HeldFile::try_take(const std::string& path) {
    release();
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !lock_whole(fd, F_WRLCK, false)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

bool file_held(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    if (!S_ISREG(st.st_mode)) return false;  // nobody holds a link, a folder or a device
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &l) != 0 || l.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool remove_if_not_held(const std::string& path,
                        const std::function<bool(int fd, const struct stat&)>& ours) {
    struct stat st {
    }, now{};
    // Opened only once known to be a regular file: opening a device can have effects.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | flags);
    bool taken = false;
    if (fd >= 0) {
        // Taken, not only tested: a process creating it waits until it is gone, then sees so.
        taken = lock_whole(fd, F_WRLCK, false);
    } else if (errno == EACCES || errno == EROFS || errno == ETXTBSY) {
        // Not ours to write: tested only.
        fd = ::open(path.c_str(), O_RDONLY | flags);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        taken = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_UNLCK;
    }
    if (fd < 0) return false;
    bool removed = false;
    if (taken && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!ours || ours(fd, st)) &&
        ::lstat(path.c_str(), &now) == 0 && same_file(st, now))
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

std::vector<std::string> names_in_folder(const std::string& folder,
                                         const std::function<bool(const std::string&)>& matches) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return names;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && matches(name)) names.push_back(name);
    }
    ::closedir(d);
    return names;
}

bool created_from(const std::string& name, const std::string& stem) {
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
    for (std::size_t i = stem.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace qv
