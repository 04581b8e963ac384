/*
 * Reads a four-part version number from an ELF image held in memory or in a file. read_elf_layout
 * decodes the header of either class and byte order into an ElfLayout. NoteSearch then walks the
 * section header table and, only when that finds nothing, the program header table, reading each
 * note area through a ByteSource and passing it to scan_notes. scan_notes looks for a note with
 * the expected owner, type and 8-byte descriptor, and reads four 16-bit numbers from it. One byte
 * budget per search caps what all note areas together may read. When an ELF file carries no such
 * note, read_file_version falls back to the numbers after ".so." in the name of the file the path
 * resolves to.
 */
#include "platform/file_version.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv {

namespace {

// Limits that keep a hostile or merely huge file from costing much time or memory.
constexpr std::uint64_t MAX_TABLE_ENTRIES = 1u << 20;     // section or program headers examined
constexpr std::uint64_t MAX_NOTE_AREA_BYTES = 1u << 20;   // read of one note section or segment
constexpr std::uint64_t MAX_NOTE_BYTES_TOTAL = 8u << 20;  // all note areas of one file together
// Header entries read per chunk, so a table is held at most 256 entries at a time.
constexpr std::size_t TABLE_CHUNK_ENTRIES = 256;

// The standard ELF values for a note section, a note segment, and the program-header count marker
// meaning the real count sits in section header 0.
constexpr std::uint32_t SHT_NOTE_TYPE = 7;
constexpr std::uint32_t PT_NOTE_TYPE = 4;
constexpr std::uint16_t PN_XNUM_VALUE = 0xffff;

constexpr char NOTE_OWNER[] = "QVgui";  // with its terminating NUL: 6 bytes
constexpr std::uint32_t NOTE_OWNER_SIZE = sizeof(NOTE_OWNER);
constexpr std::uint32_t NOTE_TYPE_VERSION = 1;
// Four 16-bit numbers.
constexpr std::uint32_t NOTE_DESC_SIZE = 8;

// Random access to the bytes of an image; a read outside the image fails.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    virtual bool read_at(std::uint64_t offset, void* dst, std::size_t length) const = 0;

protected:
    // Checks offset first so the subtraction cannot wrap and no sum can overflow: with size 100,
    // offset 90 and length 20, 20 > 10 fails. A zero-length read at offset == size succeeds.
    bool in_range(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size() && length <= size() - offset;
    }
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, void* dst, std::size_t length) const override {
        if (!in_range(offset, length)) return false;
        if (length > 0) std::memcpy(dst, data_ + offset, length);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, void* dst, std::size_t length) const override {
        // Offsets above LLONG_MAX are refused so they stay in the signed range of a 64-bit off_t
        // for pread.
        if (!in_range(offset, length) || offset > static_cast<std::uint64_t>(LLONG_MAX))
            return false;
        auto* out = static_cast<char*>(dst);
        // pread may return fewer bytes than asked; the loop advances offset and buffer until every
        // byte is read, and retries an interrupted call.
        while (length > 0) {
            ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // error, or the file shrank under us
            out += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// Field access in the image's byte order.
class Decoder {
public:
    explicit Decoder(bool big_endian) : big_(big_endian) {}
    // Bytes 0x12 0x34 give 0x1234 big-endian and 0x3412 little-endian.
    std::uint16_t u16(const std::uint8_t* p) const {
        return big_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                    : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        std::uint32_t v = 0;
        // Shifts bytes in from the most significant end; little-endian starts from p[3].
        for (int i = 0; i < 4; ++i) v = v << 8 | p[big_ ? i : 3 - i];
        return v;
    }
    std::uint64_t u64(const std::uint8_t* p) const {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | p[big_ ? i : 7 - i];
        return v;
    }

private:
    bool big_;
};

// align_up(6, 4) = 9 / 4 * 4 = 8; align_up(8, 4) = 8. Callers pass 4 or 8 and 32-bit sizes, so the
// sum cannot wrap.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The fields of the ELF file header that the search needs, for either class.
struct ElfLayout {
    bool is64 = false;
    bool big_endian = false;
    // Counts are 64 bits wide because an extended section count is read from a 64-bit sh_size.
    std::uint64_t phoff = 0, shoff = 0;
    std::uint64_t phnum = 0, shnum = 0;
    std::uint16_t phentsize = 0, shentsize = 0;
};

constexpr std::size_t EI_NIDENT_SIZE = 16;
constexpr std::size_t EHDR32_SIZE = 52, EHDR64_SIZE = 64;
constexpr std::size_t SHDR32_SIZE = 40, SHDR64_SIZE = 64;
constexpr std::size_t PHDR32_SIZE = 32, PHDR64_SIZE = 56;

// Reads the 16 identification bytes first to learn the class, then the whole header of that class.
// Returns false only for a non-ELF or unreadable header; an unusable table just gets count 0, so
// the file still counts as ELF.
bool read_elf_layout(const ByteSource& src, ElfLayout& layout) {
    // Sized for the larger, 64-bit header.
    std::uint8_t h[EHDR64_SIZE] = {};
    if (!src.read_at(0, h, EI_NIDENT_SIZE)) return false;
    if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return false;
    if (h[4] != 1 && h[4] != 2) return false;  // ELFCLASS32 / ELFCLASS64
    if (h[5] != 1 && h[5] != 2) return false;  // ELFDATA2LSB / ELFDATA2MSB
    if (h[6] != 1) return false;               // EV_CURRENT
    layout.is64 = h[4] == 2;
    layout.big_endian = h[5] == 2;
    const std::size_t header_size = layout.is64 ? EHDR64_SIZE : EHDR32_SIZE;
    if (!src.read_at(0, h, header_size)) return false;
    Decoder d(layout.big_endian);
    if (layout.is64) {
        layout.phoff = d.u64(h + 32);
        layout.shoff = d.u64(h + 40);
        layout.phentsize = d.u16(h + 54);
        layout.phnum = d.u16(h + 56);
        layout.shentsize = d.u16(h + 58);
        layout.shnum = d.u16(h + 60);
    } else {
        layout.phoff = d.u32(h + 28);
        layout.shoff = d.u32(h + 32);
        layout.phentsize = d.u16(h + 42);
        layout.phnum = d.u16(h + 44);
        layout.shentsize = d.u16(h + 46);
        layout.shnum = d.u16(h + 48);
    }
    const std::size_t min_sh = layout.is64 ? SHDR64_SIZE : SHDR32_SIZE;
    const std::size_t min_ph = layout.is64 ? PHDR64_SIZE : PHDR32_SIZE;
    // A table with no offset or entries shorter than the standard entry is treated as empty, so
    // the walkers never read past a short entry.
    if (layout.shoff == 0 || layout.shentsize < min_sh) layout.shnum = 0;
    if (layout.phoff == 0 || layout.phentsize < min_ph) layout.phnum = 0;

    // Extended numbering: a count that does not fit the header lives in section header 0.
    const bool sections_extended = layout.shoff != 0 && layout.shentsize >= min_sh &&
                                   layout.shnum == 0;
    const bool segments_extended = layout.phnum == PN_XNUM_VALUE;
    if (sections_extended || segments_extended) {
        std::uint8_t s[SHDR64_SIZE] = {};
        if (layout.shoff != 0 && layout.shentsize >= min_sh &&
            src.read_at(layout.shoff, s, min_sh)) {
            // Section 0's sh_size holds the section count and its sh_info the segment count.
            if (sections_extended)
                layout.shnum = layout.is64 ? d.u64(s + 32) : d.u32(s + 20);
            if (segments_extended) layout.phnum = layout.is64 ? d.u32(s + 44) : d.u32(s + 28);
        } else if (segments_extended) {
            layout.phnum = 0;
        }
    }
    return true;
}

// Scans one note area (a SHT_NOTE section or a PT_NOTE segment) for our version note.
bool scan_notes(const std::uint8_t* area, std::uint64_t size, std::uint64_t alignment,
                const Decoder& d, FileVersion& version) {
    std::uint64_t pos = 0;
    // Each note is a 12-byte header (name size, descriptor size, type), then name and descriptor,
    // each padded to the alignment. Stops with false at the first note that overruns the area.
    while (pos <= size && size - pos >= 12) {
        const std::uint32_t namesz = d.u32(area + pos);
        const std::uint32_t descsz = d.u32(area + pos + 4);
        const std::uint32_t type = d.u32(area + pos + 8);
        const std::uint64_t name_at = pos + 12;
        // name_at is at most size here, so this subtraction cannot wrap.
        if (namesz > size - name_at) return false;
        const std::uint64_t desc_at = name_at + align_up(namesz, alignment);
        // Padding can carry desc_at past the end, hence the first test.
        if (desc_at > size || descsz > size - desc_at) return false;
        if (namesz == NOTE_OWNER_SIZE && type == NOTE_TYPE_VERSION && descsz == NOTE_DESC_SIZE &&
            std::memcmp(area + name_at, NOTE_OWNER, NOTE_OWNER_SIZE) == 0) {
            for (int i = 0; i < 4; ++i) version[i] = d.u16(area + desc_at + 2 * i);
            return true;
        }
        // With a 6-byte name, alignment 4 and an 8-byte descriptor, the descriptor starts at pos +
        // 20 and the next note at pos + 28.
        pos = desc_at + align_up(descsz, alignment);
    }
    return false;
}

// Holds references to the source and layout, so it must not outlive them; find_note_in uses it
// only as a temporary.
class NoteSearch {
public:
    NoteSearch(const ByteSource& src, const ElfLayout& layout)
        : src_(src), layout_(layout), d_(layout.big_endian) {}

    bool run(FileVersion& version) {
        // Segments are searched only when no section yields the note; both searches draw on the
        // same budget_.
        return search_sections(version) || search_segments(version);
    }

private:
    // Reads a note area (capped) and scans it; alignment 8 only where the area asks for it.
    bool scan_area(std::uint64_t offset, std::uint64_t size, std::uint64_t declared_alignment,
                   FileVersion& version) {
        // An area under 12 bytes cannot hold a note header.
        if (size < 12 || budget_ == 0) return false;
        // The budget is charged before clamping to the file's size, so an area lying past the end
        // still uses budget: a 3 MiB area is cut to 1 MiB and leaves 7 MiB.
        size = std::min({size, MAX_NOTE_AREA_BYTES, budget_});
        budget_ -= size;
        if (offset > src_.size()) return false;
        // Only bytes the file holds are read; a note cut off here makes scan_notes stop.
        size = std::min(size, src_.size() - offset);
        std::vector<std::uint8_t> area(static_cast<std::size_t>(size));
        if (!src_.read_at(offset, area.data(), area.size())) return false;
        // Any declared alignment other than 8 (0, 1, 16 ...) is scanned with 4.
        return scan_notes(area.data(), size, declared_alignment == 8 ? 8 : 4, d_, version);
    }

    // Visits the entries of a header table in chunks; `visit` returns true to stop.
    template <typename Visit>
    bool walk_table(std::uint64_t offset, std::uint64_t count, std::uint16_t entsize,
                    Visit visit) {
        count = std::min(count, MAX_TABLE_ENTRIES);
        std::vector<std::uint8_t> chunk;
        for (std::uint64_t first = 0; first < count; first += TABLE_CHUNK_ENTRIES) {
            const std::uint64_t n = std::min<std::uint64_t>(TABLE_CHUNK_ENTRIES, count - first);
            // first * entsize stays below 2^36 after the cap, so only the sum can wrap, which the
            // next line catches.
            const std::uint64_t at = offset + first * entsize;
            if (at < offset) return false;  // wrapped around
            // A chunk that the file cannot hold is never allocated: the work stays bounded by
            // the file's size, whatever sizes its header claims.
            if (at > src_.size() || n * entsize > src_.size() - at) return false;
            chunk.resize(static_cast<std::size_t>(n * entsize));
            if (!src_.read_at(at, chunk.data(), chunk.size())) return false;
            // A visitor returning true means the note was found; the search stops there.
            for (std::uint64_t i = 0; i < n; ++i)
                if (visit(chunk.data() + i * entsize)) return true;
        }
        return false;
    }

    bool search_sections(FileVersion& version) {
        if (layout_.shnum == 0) return false;
        return walk_table(layout_.shoff, layout_.shnum, layout_.shentsize,
                          [&](const std::uint8_t* s) {
                              // sh_type is at offset 4; offset, size and alignment follow the
                              // class's section header layout.
                              if (d_.u32(s + 4) != SHT_NOTE_TYPE) return false;
                              std::uint64_t offset, size, alignment;
                              if (layout_.is64) {
                                  offset = d_.u64(s + 24);
                                  size = d_.u64(s + 32);
                                  alignment = d_.u64(s + 48);
                              } else {
                                  offset = d_.u32(s + 16);
                                  size = d_.u32(s + 20);
                                  alignment = d_.u32(s + 32);
                              }
                              return scan_area(offset, size, alignment, version);
                          });
    }

    bool search_segments(FileVersion& version) {
        if (layout_.phnum == 0) return false;
        return walk_table(layout_.phoff, layout_.phnum, layout_.phentsize,
                          [&](const std::uint8_t* p) {
                              // p_type is the first field of a program header.
                              if (d_.u32(p) != PT_NOTE_TYPE) return false;
                              std::uint64_t offset, size, alignment;
                              if (layout_.is64) {
                                  offset = d_.u64(p + 8);
                                  size = d_.u64(p + 32);
                                  alignment = d_.u64(p + 48);
                              } else {
                                  offset = d_.u32(p + 4);
                                  size = d_.u32(p + 16);
                                  alignment = d_.u32(p + 28);
                              }
                              return scan_area(offset, size, alignment, version);
                          });
    }

    const ByteSource& src_;
    const ElfLayout& layout_;
    Decoder d_;
    std::uint64_t budget_ = MAX_NOTE_BYTES_TOTAL;
};

// version is cleared first and written only on success, so every failure leaves it all zero.
// is_elf tells the caller whether the header parsed, which decides whether the file-name fallback
// is tried.
bool find_note_in(const ByteSource& src, FileVersion& version, bool& is_elf) {
    version = FileVersion{};
    ElfLayout layout;
    is_elf = read_elf_layout(src, layout);
    if (!is_elf) return false;
    FileVersion found{};
    if (!NoteSearch(src, layout).run(found)) return false;
    version = found;
    return true;
}

// Closes the descriptor on every return path; a negative one is ignored.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

// realpath follows symbolic links, so a link named libx.so that names libx.so.1.2.3 gives the
// numbered name; when realpath fails the path is used as given. Returns the last path component.
std::string resolved_name(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                      &std::free);
    std::string full = real ? std::string(real.get()) : path;
    size_t slash = full.find_last_of('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace

// The is_elf answer is not used: a buffer has no file name to fall back to.
bool find_version_note(const std::uint8_t* data, std::size_t size, FileVersion& version) {
    version = FileVersion{};
    if (data == nullptr) return false;
    bool is_elf = false;
    return find_note_in(MemorySource(data, size), version, is_elf);
}

bool version_from_library_name(const std::string& file_name, FileVersion& version) {
    version = FileVersion{};
    size_t slash = file_name.find_last_of('/');
    const std::string name = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
    const size_t so = name.rfind(".so.");
    if (so == std::string::npos || so == 0) return false;
    FileVersion parsed{};
    size_t pos = so + 4;
    for (int part = 0;; ++part) {
        if (part == 4) return false;  // more numbers than a version has
        size_t end = pos;
        std::uint32_t value = 0;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(name[end] - '0');
            // Checked after each digit, so value never exceeds 655359 and cannot overflow.
            if (value > 0xffff) return false;
            ++end;
        }
        if (end == pos) return false;  // empty or non-numeric part
        parsed[part] = static_cast<std::uint16_t>(value);
        if (end == name.size()) break;
        if (name[end] != '.') return false;
        pos = end + 1;
    }
    version = parsed;
    return true;
}

std::string format_file_version(const FileVersion& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
           std::to_string(version[2]) + "." + std::to_string(version[3]);
}

// Returns 0 on success, the errno of a failed open or fstat, EISDIR for a directory, and
// FILE_VERSION_NOT_FOUND otherwise; version is all zero on any non-zero return.
int read_file_version(const std::string& path, FileVersion& version) {
    version = FileVersion{};
    if (path.empty()) return ENOENT;
    // Non-blocking so that a FIFO or device under that name cannot hold us up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // Devices, FIFOs and sockets are reported as having no version rather than as errors.
    if (!S_ISREG(st.st_mode)) return FILE_VERSION_NOT_FOUND;

    // The size is taken once from fstat; a file that shrinks later makes reads fail.
    FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
    bool is_elf = false;
    if (find_note_in(src, version, is_elf)) return 0;
    // A shared library without our note: the numbers of its real (link-resolved) file name.
    if (is_elf && version_from_library_name(resolved_name(path), version)) return 0;
    return FILE_VERSION_NOT_FOUND;
}

}  // namespace qv
