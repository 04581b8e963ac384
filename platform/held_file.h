#pragma once
// Files a running process marks as its own. The mark is a lock on the open file (an open file
// description lock), which the kernel drops when the process ends, however it ends: a killed
// or crashed process leaves no mark behind, so what nobody holds is a leftover that may go.
#include <functional>
#include <string>
#include <vector>

struct stat;

namespace qv {

class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();  // lets the file go; a temporary one (see create) is removed
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Creates a new file from `pattern`, whose name ends in "XXXXXX" (replaced by six letters
    // and digits), and holds it exclusively. It is a temporary: removed when let go, unless
    // keep() was called. False with the reason in `error`.
    bool create(const std::string& pattern, std::string& error);

    // Opens the existing regular file at `path` for reading (a symbolic link is not followed)
    // and holds it shared: others may hold it too, nobody may take it as a leftover. False
    // when it cannot be opened.
    bool hold(const std::string& path);

    // Takes the lock file at `path` (created when missing) exclusively, without waiting.
    // False when another process holds it or it cannot be opened.
    bool try_take(const std::string& path);

    // The file is no temporary any more (it was renamed to its final name, say).
    void keep() { temporary_ = false; }
    // Lets the file go now; a temporary one is removed.
    void release();

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    bool temporary_ = false;
};

// True when a process holds the file at `path` (see HeldFile), or when that cannot be told
// (the file exists but cannot be opened). A symbolic link is not followed.
bool file_held(const std::string& path);

// Removes the regular file at `path` when no process holds it and `ours` (when given) accepts
// it; `ours` sees the file open for reading and its status. A symbolic link, a folder or a
// device is never removed. True when the file was removed.
bool remove_if_not_held(const std::string& path,
                        const std::function<bool(int fd, const struct stat&)>& ours = {});

// Names in `folder` (without the folder) that `matches` accepts; empty when it cannot be read.
std::vector<std::string> names_in_folder(const std::string& folder,
                                         const std::function<bool(const std::string&)>& matches);

// True when `name` ends in `stem` followed by the six letters and digits of a created name.
bool created_from(const std::string& name, const std::string& stem);

}  // namespace qv
