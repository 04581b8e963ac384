// The output stream file: written under a temporary name in the output folder and renamed over
// the output name only when complete, so a failed or stopped encode never leaves a partial file
// under that name and an existing output stays untouched until the new one is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "held_file.h"

namespace qvenc {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // abandons an uncommitted file
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `path`, held for as long as it is written, after removing
    // the temporary files of encodes that ended without removing theirs (killed, crashed): those
    // nobody holds. False with one line in `error`.
    bool open(const std::string& path, std::string& error);
    // Appends bytes; false with `error` set (a full disk, an I/O error).
    bool write(const uint8_t* data, std::size_t size, std::string& error);
    // Flushes to the disk and renames the file to the output name.
    bool commit(std::string& error);
    // Removes the temporary file.
    void abandon();

    int64_t bytes_written() const { return written_; }
    const std::string& temporary_path() const { return temp_path_; }

private:
    qv::HeldFile temp_;
    std::string path_;
    std::string temp_path_;
    int64_t written_ = 0;
    int64_t started_ = 0;  // bytes the disk has been asked to write so far
    static constexpr int64_t WRITE_BEHIND_BYTES = int64_t{4} << 20;
};

// Removes the stream temporaries (".NAME.partXXXXXX" holding nothing or the start of a stream)
// in `folder` that no running encode holds. Returns how many went.
int remove_stale_temporaries(const std::string& folder);

}  // namespace qvenc
