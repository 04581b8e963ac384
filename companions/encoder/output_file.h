// The output stream file: written under a temporary name in the output folder and renamed over
// the output name only when complete, so a failed or stopped encode never leaves a partial file
// under that name and an existing output stays untouched until the new one is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvenc {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // abandons an uncommitted file
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `path`. False with one line in `error`.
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
    int fd_ = -1;
    std::string path_;
    std::string temp_path_;
    int64_t written_ = 0;
    int64_t started_ = 0;  // bytes the disk has been asked to write so far
    static constexpr int64_t WRITE_BEHIND_BYTES = int64_t{4} << 20;
};

}  // namespace qvenc
