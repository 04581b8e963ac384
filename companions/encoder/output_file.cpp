#include "companions/encoder/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvenc {

namespace {

std::string folder_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string reason(int err) { return std::strerror(err); }

constexpr const char* PART = ".part";

// The longest file name `folder` holds.
std::size_t longest_name(const std::string& folder) {
    const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return most >= 16 ? static_cast<std::size_t>(most) : 255;
}

// The temporary file's name in `folder`: "." NAME ".partXXXXXX", with NAME cut (never inside a
// UTF-8 character) where the whole would be longer than a name in that folder may be.
std::string temporary_pattern(const std::string& folder, const std::string& name) {
    static const std::string suffix = std::string(PART) + "XXXXXX";
    const std::size_t room = longest_name(folder) - 1 - suffix.size();
    std::size_t keep = name.size();
    if (keep > room) {
        keep = room;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return folder + "/." + name.substr(0, keep) + suffix;
}

// ".NAME.partXXXXXX", as open() names its temporaries.
bool temporary_name(const std::string& name) {
    const std::size_t part = std::char_traits<char>::length(PART);
    if (name.size() < 1 + 1 + part + 6 || name[0] != '.') return false;
    return qv::created_from(name.substr(name.size() - part - 6), PART);
}

// Ours when it is the user's own and empty or the start of a stream: a sequence header.
bool stream_temporary(int fd, const struct stat& st) {
    if (st.st_uid != ::geteuid()) return false;
    if (st.st_size == 0) return true;
    unsigned char head[4] = {};
    return ::pread(fd, head, sizeof head, 0) == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 &&
           head[3] == 0xB3;
}

}  // namespace

int remove_stale_temporaries(const std::string& folder) {
    int removed = 0;
    for (const std::string& name : qv::names_in_folder(folder, temporary_name))
        removed += qv::remove_if_not_held(folder + "/" + name, stream_temporary);
    return removed;
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& path, std::string& error) {
    abandon();
    if (path.empty() || path.back() == '/') {
        error = "no output file named (*OUTFILE)";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Renaming over a folder or a device (/dev/full, a pipe) is never what was meant.
        error = "output " + path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
        return false;
    }
    const std::string folder = folder_of(path);
    if (const std::size_t most = longest_name(folder); name_of(path).size() > most) {
        error = "output name " + name_of(path) + " is longer than the " + std::to_string(most) +
                " bytes a file name may have";
        return false;
    }
    remove_stale_temporaries(folder);
    std::string why;
    if (!temp_.create(temporary_pattern(folder, name_of(path)), why)) {
        error = "cannot write to the output folder " + folder + ": " + why;
        return false;
    }
    // mkstemp makes the file private; the output gets the usual mode of a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(temp_.fd(), 0666 & ~mask);
    path_ = path;
    temp_path_ = temp_.path();
    written_ = 0;
    started_ = 0;
    return true;
}

bool OutputFile::write(const uint8_t* data, std::size_t size, std::string& error) {
    const int fd = temp_.fd();
    if (fd < 0) {
        error = "the output file is not open";
        return false;
    }
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot write " + path_ + ": " + reason(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += n;
    }
    // The disk starts on what is written while the encode goes on, so that the flush at the end
    // finds little left to wait for. Only a start: where it is not to be had, commit does it all.
    if (written_ - started_ >= WRITE_BEHIND_BYTES) {
        ::sync_file_range(fd, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
    return true;
}

bool OutputFile::commit(std::string& error) {
    const int fd = temp_.fd();
    if (fd < 0) {
        error = "the output file is not open";
        return false;
    }
    // Space that the file system only reserves shows up as missing here, not at write time.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = "cannot write " + path_ + ": " + reason(errno);
        return false;
    }
    // Renamed while still held, so that no sweep of leftovers can take it on the way.
    if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        error = "cannot name the output " + path_ + ": " + reason(errno);
        return false;
    }
    temp_.keep();
    temp_.release();
    temp_path_.clear();
    return true;
}

void OutputFile::abandon() {
    temp_.release();  // removes the temporary
    temp_path_.clear();
}

}  // namespace qvenc
