// Reads a text file record by record, as the settings file and the project header are read:
// each line is seen in at most 512 columns (the rest of a longer line is skipped), and the line
// end (LF, CR LF or a lone CR) is never part of the record. Streams the file, so its size does
// not matter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class RecordReader {
public:
    enum class Status { record, end, error };

    explicit RecordReader(std::size_t columns = 512);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Opens a regular file (never a directory, device or pipe). False when that fails.
    bool open(const std::string& path);
    void close();

    // The next record; valid until the next call. `end` after the last line, `error` when the
    // file cannot be read further.
    Status next(std::string_view& record);
    // Whether the last record went on past its columns with more than blanks (what was left out).
    bool cut() const { return cut_; }

    // Whether a file can be text of at most `limit` bytes: `binary` when it holds a NUL byte,
    // `too_large` beyond the limit (decided from its size, without reading), `unreadable` when
    // it is no regular file or cannot be read.
    enum class Vetting { text, binary, too_large, unreadable };
    static Vetting vet_text(const std::string& path, std::size_t limit);

private:
    bool fill();

    std::size_t columns_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool skip_lf_ = false;
    bool cut_ = false;  // the last record ended in CR: an LF right after it belongs to it
    std::string line_;
};

}  // namespace qv
