/*
 * Reads a text file as records of at most `columns` characters each, through a 64 KiB buffer over
 * a POSIX file descriptor. open() must succeed before next() can return anything but an error.
 * next() yields one record per line, ending a line at LF, CR or CR LF. The view it fills points
 * into line_, so it holds only until the next call. vet_text() works on its own, judging a file by
 * its size and by whether it contains NUL bytes.
 */
#include "settings/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

RecordReader::RecordReader(std::size_t columns) : columns_(columns), buffer_(1 << 16) {}

RecordReader::~RecordReader() { close(); }

namespace {

// Opens a regular file for reading. Non-blocking only for the open itself, so a pipe's name
// cannot hang the program. -1 when that fails.
int open_regular(const std::string& path, struct stat& st) {
    // A path with an embedded NUL would be cut short by c_str() and open a different name, so it
    // is refused along with an empty path.
    if (path.empty() || path.find('\0') != std::string::npos) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

bool RecordReader::open(const std::string& path) {
    close();
    struct stat st {};
    int fd = open_regular(path, st);
    if (fd < 0) return false;
    fd_ = fd;
    pos_ = len_ = 0;
    eof_ = false;
    skip_lf_ = false;
    return true;
}

RecordReader::Vetting RecordReader::vet_text(const std::string& path, std::size_t limit) {
    struct stat st {};
    int fd = open_regular(path, st);
    if (fd < 0) return Vetting::unreadable;
    Vetting verdict = Vetting::text;
    // A file already over the limit by fstat is too_large without any read, so the loop never
    // runs.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) verdict = Vetting::too_large;
    std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    while (verdict == Vetting::text) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) verdict = Vetting::unreadable;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        if (total > limit) verdict = Vetting::too_large;  // it grew since fstat
        else if (std::memchr(buffer.data(), '\0', static_cast<std::size_t>(n))) verdict = Vetting::binary;
    }
    ::close(fd);
    return verdict;
}

void RecordReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RecordReader::fill() {
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        if (n == 0) eof_ = true;
        return true;
    }
}

RecordReader::Status RecordReader::next(std::string_view& record) {
    record = {};
    if (fd_ < 0) return Status::error;
    line_.clear();
    cut_ = false;
    bool any = false;
    bool ended = false;
    while (!ended) {
        if (pos_ == len_) {
            if (eof_) break;
            if (!fill()) return Status::error;
            if (eof_) break;
        }
        // A CR ended the previous record. An LF right after it belongs to the same line ending and
        // is skipped, even when it starts the next buffer.
        if (skip_lf_) {
            skip_lf_ = false;
            if (buffer_[pos_] == '\n') {
                ++pos_;
                continue;
            }
        }
        any = true;
        const char* start = buffer_.data() + pos_;
        std::size_t avail = len_ - pos_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
        std::size_t chunk = nl ? static_cast<std::size_t>(nl - start) : avail;
        const char* cr = static_cast<const char*>(std::memchr(start, '\r', chunk));
        if (cr) chunk = static_cast<std::size_t>(cr - start);
        // Characters past columns_ are dropped, and cut_ records whether any dropped one was not a
        // space. With columns_ 5, "abc  de" keeps "abc  " and sets cut_, while "abcde   " keeps
        // "abcde" and leaves cut_ false.
        const std::size_t kept = std::min(chunk, columns_ - line_.size());
        line_.append(start, kept);
        for (std::size_t i = kept; i < chunk && !cut_; ++i) cut_ = start[i] != ' ';
        pos_ += chunk;
        if (cr || nl) {
            ++pos_;
            skip_lf_ = cr != nullptr;
            ended = true;
        }
    }
    // A last line without a line ending is still a record. End comes only when no byte was taken,
    // so a file ending in CR LF gives no empty last record.
    if (!any) return Status::end;
    record = line_;
    return Status::record;
}

}  // namespace qv
