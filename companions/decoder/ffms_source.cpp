#include "companions/decoder/ffms_source.h"
#include "companions/decoder/decoder_log_watch.h"
#include "interfaces/thread_cap.h"

#include <ffms.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

namespace qv::ffms {
namespace {

constexpr int MAX_THREADS = 16;
// A request this far ahead of the threaded decoder is decoded through rather than sought.
constexpr int MAX_THREADED_STRIDE = 12;
// An index for hours of video is a few megabytes; anything far larger is not ours.
constexpr std::uintmax_t MAX_INDEX_FILE_BYTES = 512u * 1024u * 1024u;
// The sequence header of an MPEG stream lies at its very start; a program stream may put a few
// packs of other data first.
constexpr std::size_t SEQUENCE_SCAN_BYTES = 4u * 1024u * 1024u;
// Frames kept for stepping back in linearly decoded sources: 16 MiB, at most 24 frames (two
// steps of ten, or two dozen single steps, in the preview).
constexpr std::size_t KEPT_FRAME_BYTES = 16u * 1024u * 1024u;
constexpr std::size_t MAX_KEPT_FRAMES = 24;
constexpr auto CACHE_ENTRY_LIFETIME = std::chrono::hours(24 * 90);
constexpr auto TEMPORARY_FILE_LIFETIME = std::chrono::hours(24);
// Video copied out of a program stream is nearly as large as the source (gigabytes for a DVD), so
// it is kept for two weeks after it was made, and made only with this much room to spare.
constexpr auto STREAM_COPY_LIFETIME = std::chrono::hours(24 * 14);
constexpr std::uintmax_t STREAM_COPY_SPARE_BYTES = 256u * 1024u * 1024u;
// The cache's default bound: a tenth of the free space on its disk, at most this.
constexpr std::uintmax_t CACHE_LIMIT_CEILING = 20ull * 1000u * 1000u * 1000u;
constexpr const char* STREAM_COPY_SUFFIX = ".video.m2v";
// Beside each copy, what it was when it was made (its size and a digest of samples of it): a copy
// that was cut short, overwritten or damaged since is made again.
constexpr const char* STREAM_COPY_RECORD_SUFFIX = ".video.sum";
constexpr const char* STREAM_COPY_RECORD_FORMAT = "qv-stream-copy-1";
// The samples the digest reads: the whole copy when it is small, else this many blocks spread
// evenly from its first byte to its last (1 MiB read per open, however long the video).
constexpr std::size_t STREAM_COPY_SAMPLES = 16;
constexpr std::size_t STREAM_COPY_SAMPLE_BYTES = 64u * 1024u;
// An index entry is the index as FFMS2 writes it behind a header of our own: a tag, the index's
// size and a digest of it. FFMS2 itself reads many damaged indexes without complaint (with
// other frame counts, or none of its checks failing at all), so an entry is used only when the
// digest says it is what was written.
constexpr char INDEX_ENTRY_TAG[8] = {'Q', 'V', 'F', 'F', 'I', 'X', '0', '1'};
constexpr std::size_t INDEX_ENTRY_HEADER_BYTES = sizeof INDEX_ENTRY_TAG + 8 + 16;

// The watch on the threaded decoder's log (decoder_log_watch.h). This copy's handler is
// installed once, when this code first opens a source, and stays; a handler the host program
// installs after that is left alone: if it does not answer the watch, threaded reading is given up
// rather than the host's handler replaced.
void watching_log(void* object, int level, const char* format, va_list args)
{
    if (answer_decoder_watch(object, level, format, args,
                             reinterpret_cast<const void*>(&watching_log)))
        return;
    av_log_default_callback(object, level, format, args);
}

// Runs `decode` watched; true when the decoder complained or no handler answered.
template <typename Decode>
bool decoder_complains(Decode&& decode)
{
    DecoderWatch watch;
    av_log(nullptr, AV_LOG_TRACE, DECODER_WATCH_BEGIN, static_cast<void*>(&watch));
    decode();
    av_log(nullptr, AV_LOG_TRACE, DECODER_WATCH_END);
    return watch.complained || !watch.answered;
}

// This copy's handler must not stay installed once the library holding it is unloaded.
__attribute__((destructor)) void remove_watch()
{
    DecoderWatch watch;
    av_log(nullptr, AV_LOG_TRACE, DECODER_WATCH_BEGIN, static_cast<void*>(&watch));
    av_log(nullptr, AV_LOG_TRACE, DECODER_WATCH_END);
    if (watch.answered_by == reinterpret_cast<const void*>(&watching_log))
        av_log_set_callback(av_log_default_callback);
}

void init_ffms_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FFMS_Init(0, 0);
        // The host program reports failures itself; libav's own chatter goes nowhere unless asked for.
        FFMS_SetLogLevel(std::getenv("QV_DECODER_LOG") != nullptr ? FFMS_LOG_INFO : FFMS_LOG_QUIET);
        av_log_set_callback(watching_log);
    });
}

struct ErrorBuffer {
    char text[1024] = {};
    FFMS_ErrorInfo info{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, static_cast<int>(sizeof text), text};
    std::string message(const char* what) const
    {
        std::string m = what;
        if (text[0] != '\0') {
            m += ": ";
            m += text;
        }
        return m;
    }
};

struct IndexDeleter {
    void operator()(FFMS_Index* index) const { FFMS_DestroyIndex(index); }
};
using IndexPtr = std::unique_ptr<FFMS_Index, IndexDeleter>;

bool is_mpeg_video_codec(const char* name)
{
    return name != nullptr &&
           (std::strcmp(name, "mpeg2video") == 0 || std::strcmp(name, "mpeg1video") == 0);
}

std::uint64_t fnv1a(std::uint64_t hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Two FNV-1a hashes from different starting points: enough to tell damage from what was written.
struct Digest {
    std::uint64_t h1 = 0xcbf29ce484222325ull;
    std::uint64_t h2 = 0x84222325cbf29ce4ull;
    void add(const void* data, std::size_t size) {
        h1 = fnv1a(h1, data, size);
        h2 = fnv1a(h2, data, size);
    }
    bool operator==(const Digest&) const = default;
};

void put_u64(std::uint8_t* to, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) to[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get_u64(const std::uint8_t* from) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | from[i];
    return value;
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > MAX_INDEX_FILE_BYTES)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        return std::nullopt;
    return bytes;
}

// Writes through a private temporary file and a rename, so a reader never sees half an index
// and two processes writing the same entry cannot interleave.
bool write_file_atomically(const std::filesystem::path& path, const std::uint8_t* data,
                           std::size_t size)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        path.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool is_cache_entry_name(const std::string& name)
{
    return name.ends_with(".ffindex") || name.find(".ffindex.tmp.") != std::string::npos ||
           name.ends_with(STREAM_COPY_SUFFIX) ||
           name.find(std::string(STREAM_COPY_SUFFIX) + ".tmp.") != std::string::npos ||
           name.ends_with(STREAM_COPY_RECORD_SUFFIX) ||
           name.find(std::string(STREAM_COPY_RECORD_SUFFIX) + ".tmp.") != std::string::npos;
}

// The record kept beside a program stream's video copy.
std::filesystem::path stream_copy_record_path(const std::filesystem::path& copy) {
    std::string name = copy.string();
    if (name.ends_with(STREAM_COPY_SUFFIX))
        name.resize(name.size() - std::strlen(STREAM_COPY_SUFFIX));
    return name + STREAM_COPY_RECORD_SUFFIX;
}

// Reads `size` bytes at `offset`; false on a read error or an early end.
bool read_at(int fd, std::uint8_t* to, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, to + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The record of a copy of `size` bytes open as `fd`: its format, size and the digest of its
// samples, one line; empty when it cannot be read.
std::string stream_copy_record(int fd, std::uint64_t size) {
    Digest digest;
    digest.add(&size, sizeof size);
    std::vector<std::uint8_t> block(STREAM_COPY_SAMPLE_BYTES);
    const std::uint64_t sampled = STREAM_COPY_SAMPLES * STREAM_COPY_SAMPLE_BYTES;
    if (size <= sampled) {
        for (std::uint64_t at = 0; at < size; at += block.size()) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
            if (!read_at(fd, block.data(), n, at)) return {};
            digest.add(block.data(), n);
        }
    } else {
        for (std::size_t k = 0; k < STREAM_COPY_SAMPLES; ++k) {
            const std::uint64_t at = (size - block.size()) * k / (STREAM_COPY_SAMPLES - 1);
            if (!read_at(fd, block.data(), block.size(), at)) return {};
            digest.add(block.data(), block.size());
        }
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s %llu %016llx%016llx\n", STREAM_COPY_RECORD_FORMAT,
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(digest.h1),
                  static_cast<unsigned long long>(digest.h2));
    return text;
}

// Whether the copy is still what its record says was made.
bool stream_copy_is_whole(const std::filesystem::path& copy) {
    std::error_code ec;
    const auto record_file = stream_copy_record_path(copy);
    if (std::filesystem::file_size(record_file, ec) > 200 || ec) return false;
    std::ifstream in(record_file, std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                       !record.empty() &&
                       stream_copy_record(fd, static_cast<std::uint64_t>(st.st_size)) == record;
    ::close(fd);
    return whole;
}

// Entries unused for a long time (a source that changed or went away) and temporary files left
// by an interrupted write are removed whenever a new entry is written.
void prune_index_cache(const std::filesystem::path& dir, const std::filesystem::path& keep)
{
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_cache_entry_name(name) || entry.path() == keep || !entry.is_regular_file(ec))
            continue;
        const auto written = entry.last_write_time(ec);
        if (ec)
            continue;
        const bool copy =
            name.ends_with(STREAM_COPY_SUFFIX) || name.ends_with(STREAM_COPY_RECORD_SUFFIX);
        const bool temporary = !copy && !name.ends_with(".ffindex");
        const auto lifetime = copy        ? STREAM_COPY_LIFETIME
                              : temporary ? TEMPORARY_FILE_LIFETIME
                                          : CACHE_ENTRY_LIFETIME;
        if (now - written > lifetime)
            std::filesystem::remove(entry.path(), ec);
    }
}

// Whole entries (indexes and stream copies), oldest use first, with their sizes.
struct CacheEntry {
    std::filesystem::path path;
    std::filesystem::file_time_type used;
    std::uintmax_t bytes = 0;
};

std::vector<CacheEntry> cache_entries(const std::filesystem::path& dir)
{
    std::vector<CacheEntry> entries;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!(name.ends_with(".ffindex") || name.ends_with(STREAM_COPY_SUFFIX)) || !entry.is_regular_file(ec))
            continue;
        CacheEntry e{entry.path(), entry.last_write_time(ec), entry.file_size(ec)};
        if (!ec)
            entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const CacheEntry& a, const CacheEntry& b) { return a.used < b.used; });
    return entries;
}

// Marks an entry as still in use, at most once a day so that reading stays cheap.
void refresh_cache_entry(const std::filesystem::path& file)
{
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(file, ec);
    const auto now = std::filesystem::file_time_type::clock::now();
    if (!ec && now - written > std::chrono::hours(24))
        std::filesystem::last_write_time(file, now, ec);
}

void write_index_cache(const std::filesystem::path& file, FFMS_Index* index)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return;
    ErrorBuffer err;
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    if (FFMS_WriteIndexToBuffer(&buffer, &size, index, &err.info) != 0 || buffer == nullptr)
        return;
    std::vector<std::uint8_t> entry;
    try {
        entry = index_cache_entry({buffer, size});
    } catch (const std::bad_alloc&) {
        FFMS_FreeIndexBuffer(&buffer);
        return;
    }
    FFMS_FreeIndexBuffer(&buffer);
    write_file_atomically(file, entry.data(), entry.size());
    prune_index_cache(file.parent_path(), file);
    trim_index_cache(file.parent_path(), file, index_cache_limit(file.parent_path()));
}

// The index held in a cache entry (the bytes after its header), or an empty span when the entry
// is not whole: another tag, another size, or a digest that does not match.
std::span<const std::uint8_t> index_entry_payload(std::span<const std::uint8_t> entry) {
    if (entry.size() <= INDEX_ENTRY_HEADER_BYTES ||
        std::memcmp(entry.data(), INDEX_ENTRY_TAG, sizeof INDEX_ENTRY_TAG) != 0 ||
        get_u64(entry.data() + 8) != entry.size() - INDEX_ENTRY_HEADER_BYTES)
        return {};
    const auto payload = entry.subspan(INDEX_ENTRY_HEADER_BYTES);
    Digest digest;
    digest.add(payload.data(), payload.size());
    if (digest.h1 != get_u64(entry.data() + 16) || digest.h2 != get_u64(entry.data() + 24))
        return {};
    return payload;
}

// Whether an index read back has a video track with frames, every one of them described.
bool index_has_video(FFMS_Index* index) {
    ErrorBuffer err;
    const int track = FFMS_GetFirstIndexedTrackOfType(index, FFMS_TYPE_VIDEO, &err.info);
    if (track < 0) return false;
    FFMS_Track* indexed = FFMS_GetTrackFromIndex(index, track);
    const int count = indexed != nullptr ? FFMS_GetNumFrames(indexed) : 0;
    if (count <= 0) return false;
    for (int n = 0; n < count; ++n)
        if (FFMS_GetFrameInfo(indexed, n) == nullptr) return false;
    return true;
}

// The index of a cache entry's bytes when the entry is whole, reads back, has a video track
// and belongs to the source; null otherwise.
IndexPtr index_from_entry(std::span<const std::uint8_t> entry, const std::string& source_url) {
    const auto payload = index_entry_payload(entry);
    if (payload.empty()) return nullptr;
    ErrorBuffer err;
    IndexPtr index(FFMS_ReadIndexFromBuffer(payload.data(), payload.size(), &err.info));
    if (!index || !index_has_video(index.get()) ||
        FFMS_IndexBelongsToFile(index.get(), source_url.c_str(), &err.info) != 0)
        return nullptr;
    return index;
}

// A cached index is used only when the entry is whole, reads back and still matches the source.
IndexPtr read_index_cache(const std::filesystem::path& file, const std::string& source_url,
                          bool& was_bad)
{
    was_bad = false;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return nullptr;
    was_bad = true;
    const auto bytes = read_whole_file(file);
    if (!bytes)
        return nullptr;
    IndexPtr index = index_from_entry(*bytes, source_url);
    if (!index) return nullptr;
    was_bad = false;
    refresh_cache_entry(file);
    return index;
}

IndexPtr build_index(const std::string& source_url, bool mpeg_only, std::string& error)
{
    ErrorBuffer err;
    // Only local files (and their concatenation) may be read, whatever the data asks for; MPEG
    // sources are read only by the MPEG demuxers (program, elementary and transport streams).
    const FFMS_KeyValuePair options[] = {{"protocol_whitelist", "file,concat"},
                                         {"format_whitelist", "mpeg,mpegvideo,mpegts"}};
    FFMS_Indexer* indexer =
        FFMS_CreateIndexer2(source_url.c_str(), options, mpeg_only ? 2 : 1, &err.info);
    if (indexer == nullptr) {
        error = err.message("cannot read the video file");
        return nullptr;
    }
    int video_track = -1;
    const int tracks = FFMS_GetNumTracksI(indexer);
    for (int t = 0; t < tracks; ++t) {
        if (FFMS_GetTrackTypeI(indexer, t) == FFMS_TYPE_VIDEO) {
            video_track = t;
            break;
        }
    }
    if (video_track < 0) {
        FFMS_CancelIndexing(indexer);
        error = "the file holds no video";
        return nullptr;
    }
    if (mpeg_only && !is_mpeg_video_codec(FFMS_GetCodecNameI(indexer, video_track))) {
        FFMS_CancelIndexing(indexer);
        error = "the file holds no MPEG-1/MPEG-2 video";
        return nullptr;
    }
    FFMS_TrackTypeIndexSettings(indexer, FFMS_TYPE_AUDIO, 0, 0);
    FFMS_TrackIndexSettings(indexer, video_track, 1, 0);
    IndexPtr index(FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &err.info));
    if (!index)
        error = err.message("indexing failed");
    return index;
}

// Up to `count` bytes from an open file into `to` (fewer at its end); -1 on a read error.
std::ptrdiff_t read_up_to(int fd, unsigned char* to, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, to + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(got);
}

// The first bytes of a file (fewer when it is shorter; none when it cannot be read), in a buffer
// that is not cleared first: the head read for every open is megabytes long.
struct FileHead {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    std::span<const unsigned char> bytes() const { return {data.get(), size}; }
};

FileHead read_head(const std::filesystem::path& file, std::size_t bytes) {
    FileHead head;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return head;
    head.data.reset(new (std::nothrow) unsigned char[bytes]);
    const std::ptrdiff_t got = head.data ? read_up_to(fd, head.data.get(), bytes) : -1;
    ::close(fd);
    head.size = got > 0 ? static_cast<std::size_t>(got) : 0;
    return head;
}

// Position of the next MPEG start code prefix (00 00 01) at or after `from`, or the size.
std::size_t next_start_code(std::span<const unsigned char> data, std::size_t from) {
    while (from + 3 <= data.size()) {
        const void* one = std::memchr(data.data() + from + 2, 1, data.size() - from - 2);
        if (one == nullptr)
            break;
        const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(one) - data.data());
        if (data[at - 1] == 0 && data[at - 2] == 0)
            return at - 2;
        from = at - 1;
    }
    return data.size();
}

// Whether data begins with the start code `code` (00 00 01 code).
bool begins_with_start_code(std::span<const unsigned char> data, unsigned char code) {
    return data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == code;
}

// MPEG elementary streams begin with a sequence header.
bool is_mpeg_elementary_stream(std::span<const unsigned char> head) {
    return begins_with_start_code(head, 0xB3);
}

// MPEG program streams (DVD VOB files): FFMS2 numbers their frames by decoding time stamps, in
// coding order, so after a seek in them it labels the frames one off (and more near a seek point).
bool is_mpeg_program_stream(std::span<const unsigned char> head) {
    return begins_with_start_code(head, 0xBA);
}

bool is_mpeg_program_stream(const std::filesystem::path& file) {
    return is_mpeg_program_stream(read_head(file, 4).bytes());
}

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

bool write_all(int fd, const std::uint8_t* data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the MPEG-1/2 video packets of a program stream (`url`: one file or a concat: list),
// byte for byte, into an elementary stream at `target`, through a temporary file and a rename.
bool copy_program_stream_video(const std::string& url, const std::filesystem::path& target,
                               const OpenOptions& open_options, std::uintmax_t total,
                               std::string& error)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file,concat", 0);
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, url.c_str(), av_find_input_format("mpeg"), &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = "cannot read the program stream";
        return false;
    }
    std::unique_ptr<AVFormatContext, FormatContextCloser> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        error = "cannot read the program stream";
        return false;
    }
    // The first video stream, as the index takes it.
    int stream = -1;
    for (unsigned i = 0; i < context->nb_streams && stream < 0; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            stream = static_cast<int>(i);
    if (stream < 0 ||
        (context->streams[stream]->codecpar->codec_id != AV_CODEC_ID_MPEG2VIDEO &&
         context->streams[stream]->codecpar->codec_id != AV_CODEC_ID_MPEG1VIDEO)) {
        error = "the program stream holds no MPEG-1/MPEG-2 video";
        return false;
    }
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet) {
        error = "out of memory";
        return false;
    }
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp = target.string() + ".tmp." + std::to_string(::getpid()) +
                                       "." + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temp.string();
        return false;
    }
    bool ok = true;
    std::uintmax_t bytes = 0;
    int status = 0;
    bool cancelled = false;
    std::uint64_t told = 0;
    while (ok && (status = av_read_frame(context.get(), packet.get())) >= 0) {
        if (packet->stream_index == stream && packet->size > 0) {
            ok = write_all(fd, packet->data, static_cast<std::size_t>(packet->size));
            bytes += static_cast<std::uintmax_t>(packet->size);
        }
        av_packet_unref(packet.get());
        // At the start, then about every 4 MiB read: enough for a smooth bar, few enough calls
        // to cost nothing.
        const std::int64_t position = context->pb != nullptr ? avio_tell(context->pb) : 0;
        if (open_options.progress && position > 0 &&
            (told == 0 || static_cast<std::uint64_t>(position) >= told + (4u << 20))) {
            told = static_cast<std::uint64_t>(position);
            if (!open_options.progress(std::min<std::uint64_t>(told, total), total)) {
                cancelled = true;
                ok = false;
            }
        }
    }
    if (ok && status != AVERROR_EOF)
        ok = false;
    ok = ok && bytes > 0 && ::fsync(fd) == 0;
    // The record is written before the copy takes its name, so that no copy is ever found
    // without one unless it is not ours.
    const std::string record = ok ? stream_copy_record(fd, bytes) : std::string();
    ok = ok && !record.empty();
    ok = (::close(fd) == 0) && ok;
    const auto record_file = stream_copy_record_path(target);
    if (ok)
        ok = write_file_atomically(
            record_file, reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(record_file.c_str());
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = cancelled ? "cancelled" : "cannot copy the video of the program stream";
    }
    return ok;
}

// The elementary stream copy of a program stream, made when missing; empty when there is no
// usable cache folder, not room enough for it, or the copy fails (the caller then decodes the
// program stream itself).
std::filesystem::path program_stream_copy(const std::filesystem::path& dir,
                                          const std::vector<std::string>& files,
                                          const std::string& url, const OpenOptions& options,
                                          bool& cancelled)
{
    cancelled = false;
    const auto target = program_stream_copy_path(dir, files);
    if (target.empty())
        return {};
    std::error_code ec;
    if (std::filesystem::exists(target, ec)) {
        if (stream_copy_is_whole(target)) {
            refresh_cache_entry(target);
            refresh_cache_entry(stream_copy_record_path(target));
            return target;
        }
        // Cut short, damaged, or made by no one knows what: made again.
        if (std::getenv("QV_DECODER_LOG") != nullptr)
            std::fprintf(stderr,
                         "the copy of the video of %s is not as it was made: copying again\n",
                         files.front().c_str());
        std::filesystem::remove(target, ec);
        std::filesystem::remove(stream_copy_record_path(target), ec);
    }
    std::filesystem::create_directories(dir, ec);
    std::uintmax_t sources = 0;
    for (const auto& file : files) {
        sources += std::filesystem::file_size(file, ec);
        if (ec)
            return {};
    }
    // The copy must fit the cache's bound; older entries make room for it.
    const std::uintmax_t limit = index_cache_limit(dir);
    if (sources > limit) {
        if (std::getenv("QV_DECODER_LOG") != nullptr)
            std::fprintf(stderr, "the video of %s would not fit the cache's limit\n", files.front().c_str());
        return {};
    }
    trim_index_cache(dir, {}, limit - sources);
    const std::uintmax_t needed = STREAM_COPY_SPARE_BYTES + sources;
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0 ||
        static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize < needed) {
        if (std::getenv("QV_DECODER_LOG") != nullptr)
            std::fprintf(stderr, "no room to copy the video of %s\n", files.front().c_str());
        return {};
    }
    std::string error;
    if (!copy_program_stream_video(url, target, options, sources, error)) {
        cancelled = error == "cancelled";
        if (std::getenv("QV_DECODER_LOG") != nullptr)
            std::fprintf(stderr, "%s: %s\n", files.front().c_str(), error.c_str());
        return {};
    }
    return target;
}

}  // namespace

std::uintmax_t index_cache_limit(const std::filesystem::path& dir)
{
    if (const char* text = std::getenv("QV_CACHE_LIMIT_MB"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        errno = 0;
        const unsigned long long mb = std::strtoull(text, &end, 10);
        if (errno == 0 && *end == '\0' && text[0] != '-' && mb <= UINTMAX_MAX / (1024u * 1024u))
            return static_cast<std::uintmax_t>(mb) * 1024u * 1024u;
    }
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0)
        return CACHE_LIMIT_CEILING;
    const std::uintmax_t free_bytes = static_cast<std::uintmax_t>(fs.f_bavail) * fs.f_frsize;
    return std::min(free_bytes / 10, CACHE_LIMIT_CEILING);
}

void trim_index_cache(const std::filesystem::path& dir, const std::filesystem::path& keep,
                      std::uintmax_t limit)
{
    const auto entries = cache_entries(dir);
    std::uintmax_t total = 0;
    for (const auto& e : entries)
        total += e.bytes;
    std::error_code ec;
    for (const auto& e : entries) {
        if (total <= limit)
            break;
        if (e.path == keep)
            continue;
        if (std::filesystem::remove(e.path, ec))
            total -= e.bytes;
        if (e.path.string().ends_with(STREAM_COPY_SUFFIX))
            std::filesystem::remove(stream_copy_record_path(e.path), ec);
    }
}

std::filesystem::path program_stream_copy_path(const std::filesystem::path& cache_dir,
                                               const std::vector<std::string>& files)
{
    const auto key = index_cache_key(files);
    if (cache_dir.empty() || key.empty())
        return {};
    return cache_dir / (key + STREAM_COPY_SUFFIX);
}

namespace {

int longest_mpeg_b_run(std::span<const unsigned char> data) {
    int longest = -1;
    int run = 0;
    for (std::size_t i = next_start_code(data, 0); i + 6 <= data.size();
         i = next_start_code(data, i + 3)) {
        if (data[i + 3] != 0x00)
            continue;
        // temporal_reference (10 bits), then picture_coding_type (3 bits): 3 is a B picture.
        const int type = (data[i + 5] >> 3) & 7;
        if (type < 1 || type > 4)
            continue;
        run = type == 3 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

int longest_mpeg_b_run(const std::filesystem::path& file) {
    return longest_mpeg_b_run(read_head(file, SEQUENCE_SCAN_BYTES).bytes());
}

// Reading straight through with decoder threads.
//
// The frames come out in the order one thread gives them, and frame n is the n-th picture out of
// the decoder, as long as the decoder gives a picture for every packet. Where it does not (the B
// pictures of an open GOP at the start of a stream or after a seek, a picture lost in a damaged
// stream), one thread and threads number the frames after it differently: FFMS2 puts a repeated
// frame there with one thread, and reckons with thread_count - 1 frames of extra delay for any
// threaded decoder (right for frame threads, but MPEG-2 is decoded with slice threads, which add
// none). Therefore the threaded reader only ever reads forward from frame 0, and it is watched:
// the decoder reports every picture it skips or cannot decode in its log, on the thread that asked
// for the frame, within the request whose frame would be the first one off. A request during which
// the decoder complained is not used; the threads are given up for good and the single-threaded
// FFMS2 decoder, whose numbering is the reference, takes over from that frame.

namespace {

// Finds start points by walking the stream's start codes (the files one after the other, as one
// stream), on demand and never twice over the same bytes: one finder serves a source and its
// siblings, on any thread.
class StartPointFinder {
public:
    explicit StartPointFinder(std::vector<std::string> files, std::size_t chunk = CHUNK)
        : files_(std::move(files)), chunk_(std::max<std::size_t>(chunk, 1)) {}
    ~StartPointFinder() {
        if (fd_ >= 0) ::close(fd_);
    }
    StartPointFinder(const StartPointFinder&) = delete;
    StartPointFinder& operator=(const StartPointFinder&) = delete;

    // The last start point at or before frame n; false when there is none.
    bool find(int n, StartPoint& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!ended_ && (points_.empty() || points_.back().frame <= n)) read_on();
        const auto after = std::upper_bound(points_.begin(), points_.end(), n,
                                            [](int f, const StartPoint& p) { return f < p.frame; });
        if (after == points_.begin()) return false;
        out = *(after - 1);
        return true;
    }

    // Every start point of the stream.
    std::vector<StartPoint> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!ended_) read_on();
        return points_;
    }

private:
    static constexpr std::size_t CHUNK = 1u << 20;
    // Bytes a start code needs after its prefix to be read here (a picture coding extension).
    static constexpr std::size_t LOOK = 8;

    // The next chunk of the stream: every start code in it whose bytes are all there.
    void read_on() {
        while (fd_ < 0) {
            if (next_file_ >= files_.size()) {
                ended_ = true;
                close_picture();
                return;
            }
            fd_ = ::open(files_[next_file_++].c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (!buffer_) buffer_.reset(new unsigned char[chunk_ + KEPT]);
        const std::ptrdiff_t got = read_up_to(fd_, buffer_.get() + filled_, chunk_);
        if (got > 0) filled_ += static_cast<std::size_t>(got);
        if (got < static_cast<std::ptrdiff_t>(chunk_)) {  // the file ends: the next one follows on
            ::close(fd_);
            fd_ = -1;
        }
        const bool last = fd_ < 0 && next_file_ >= files_.size();
        const std::span<const unsigned char> data(buffer_.get(), filled_);
        std::size_t at = next_start_code(data, 0);
        while (at < filled_ && (last || at + 3 + LOOK <= filled_)) {
            start_code(data, at);
            at = next_start_code(data, at + 3);
        }
        // What follows `at` (at most a start code's 3 + LOOK bytes) is read again with the next
        // chunk.
        const std::size_t keep_from = std::min(at, filled_ > 2 ? filled_ - 2 : 0);
        base_ += keep_from;
        filled_ -= keep_from;
        std::memmove(buffer_.get(), buffer_.get() + keep_from, filled_);
    }

    void start_code(std::span<const unsigned char> data, std::size_t at) {
        const unsigned char* p = data.data() + at + 3;
        const std::size_t left = data.size() - at - 3;
        switch (p[0]) {
            case 0xB3:  // sequence header
                close_picture();
                sequence_at_ = static_cast<std::int64_t>(base_ + at);
                break;
            case 0xB8:  // GOP header: temporal references count from here
                close_picture();
                gop_base_ = frames_;
                gop_seen_ = true;
                break;
            case 0x00: {  // picture header
                close_picture();
                if (left < 3) return;
                picture_open_ = true;
                field_picture_ = false;
                const int tr = (p[1] << 2) | (p[2] >> 6);
                const int type = (p[2] >> 3) & 7;
                if (type == 1 && sequence_at_ >= 0 && gop_seen_) {
                    const int frame = gop_base_ + tr;
                    if (points_.empty() || frame > points_.back().frame)
                        points_.push_back({static_cast<std::uint64_t>(sequence_at_), frame, tr});
                }
                sequence_at_ = -1;
                gop_seen_ = false;
                break;
            }
            case 0xB5:  // extension: a picture coding extension tells a field picture
                if (picture_open_ && left >= 4 && (p[1] >> 4) == 8)
                    field_picture_ = (p[3] & 3) != 3;
                break;
            default: break;
        }
    }

    void close_picture() {
        if (!picture_open_) return;
        picture_open_ = false;
        if (!field_picture_ || first_field_done_) {
            ++frames_;
            first_field_done_ = false;
        } else {
            first_field_done_ = true;
        }
    }

    static constexpr std::size_t KEPT = 3 + LOOK;

    std::mutex mutex_;  // held by find()
    std::vector<std::string> files_;
    std::size_t chunk_;  // bytes read at a time
    std::size_t next_file_ = 0;
    int fd_ = -1;  // the file being read
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t filled_ = 0;
    std::uint64_t base_ = 0;  // stream offset of buffer_[0]
    bool ended_ = false;
    int frames_ = 0;    // frames completed so far, in coding order
    int gop_base_ = 0;  // frames before the current GOP
    bool picture_open_ = false;
    bool field_picture_ = false;
    bool first_field_done_ = false;
    std::int64_t sequence_at_ = -1;  // a sequence header since the last picture
    bool gop_seen_ = false;          // a GOP header since the last picture
    std::vector<StartPoint> points_;
};

// The picture type (1 I, 2 P, 3 B) and temporal reference of the first picture header in a
// packet; false when it has none.
bool packet_picture(const AVPacket& packet, int& type, int& temporal_reference) {
    const std::uint8_t* p = packet.data;
    const std::size_t size = packet.size > 0 ? static_cast<std::size_t>(packet.size) : 0;
    for (std::size_t i = 0; i + 6 <= size; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0) {
            temporal_reference = (p[i + 4] << 2) | (p[i + 5] >> 6);
            type = (p[i + 5] >> 3) & 7;
            return true;
        }
    }
    return false;
}

// Points `out` at three planes (a decoder's data and line sizes).
template <typename Data, typename Pitches>
void point_at(FramePlanes& out, const Data& data, const Pitches& pitches) {
    for (int p = 0; p < 3; ++p) {
        out.data[p] = data[p];
        out.pitch[p] = pitches[p];
    }
}

class ThreadedReader {
public:
    virtual ~ThreadedReader() = default;
    // Decodes on to frame m (the frame after `last`, or `last` itself again) and points `out` at
    // its planes, valid until the next call; false when that cannot be done exactly.
    virtual bool advance(int m, FramePlanes& out) = 0;
    int last = -1;  // the frame delivered last
};

// MPEG-1/2 video read directly through libavformat and libavcodec with slice threads: no output
// conversion and no copy, the decoder's own pictures are handed out.
class LibavReader final : public ThreadedReader {
public:
    // Null when the stream is not one this reader takes (the caller then uses FFMS2's threads).
    // With `start`, reading begins at that start point of an elementary stream: its I picture is
    // the first frame out, numbered start->frame (the B pictures shown before it, which refer to
    // a picture before the start, are left out). `ahead`: the next frame is decoded on a thread
    // of the reader's own while the caller uses the current one.
    // `format`: the demuxer, when it is known (null: probed among the MPEG demuxers).
    static std::unique_ptr<LibavReader> open(const std::string& url, const AVInputFormat* format,
                                             int stream, int threads, int width, int height,
                                             const StartPoint* start = nullptr, bool ahead = true) {
        auto r = std::unique_ptr<LibavReader>(new LibavReader());
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file,concat", 0);
        av_dict_set(&options, "format_whitelist", "mpeg,mpegvideo,mpegts", 0);
        AVFormatContext* raw = nullptr;
        const int opened = avformat_open_input(&raw, url.c_str(), format, &options);
        av_dict_free(&options);
        if (opened < 0) return nullptr;
        r->format_.reset(raw);
        if (stream < 0 || static_cast<unsigned>(stream) >= raw->nb_streams) return nullptr;
        const AVCodecParameters* par = raw->streams[stream]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO ||
            (par->codec_id != AV_CODEC_ID_MPEG2VIDEO && par->codec_id != AV_CODEC_ID_MPEG1VIDEO))
            return nullptr;
        for (unsigned i = 0; i < raw->nb_streams; ++i)
            raw->streams[i]->discard =
                static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        r->codec_.reset(avcodec_alloc_context3(codec));
        r->packet_.reset(av_packet_alloc());
        r->frame_.reset(av_frame_alloc());
        if (codec == nullptr || !r->codec_ || !r->packet_ || !r->frame_ ||
            avcodec_parameters_to_context(r->codec_.get(), par) < 0)
            return nullptr;
        r->codec_->thread_count = threads;
        r->codec_->thread_type = FF_THREAD_SLICE;
        if (avcodec_open2(r->codec_.get(), codec, nullptr) < 0) return nullptr;
        r->stream_ = stream;
        r->width_ = width;
        r->height_ = height;
        r->ended_ahead_ = !ahead;
        if (start != nullptr) {
            if (av_seek_frame(raw, stream, static_cast<std::int64_t>(start->offset),
                              AVSEEK_FLAG_BYTE) < 0)
                return nullptr;
            r->last = start->frame - 1;
            r->start_reference_ = start->temporal_reference;
            r->leading_ = Leading::expect_start;
        }
        return r;
    }

    ~LibavReader() override {
        if (!worker_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    LibavReader(const LibavReader&) = delete;
    LibavReader& operator=(const LibavReader&) = delete;

    // The first frame is decoded on the caller's thread; from then on each frame is decoded ahead,
    // on a thread of the reader's own, while the caller uses the one before.
    bool advance(int m, FramePlanes& out) override {
        if (m != last) {
            // Until the thread ahead runs (from the second frame on), the caller decodes.
            if (m != last + 1 || !(worker_.joinable() ? take_ahead() : next(*frame_))) return false;
            last = m;
            start_ahead();
        }
        point_at(out, frame_->data, frame_->linesize);
        return true;
    }

private:
    LibavReader() = default;

    // The next picture out of the decoder into `frame`, 4:2:0 at the source's size.
    bool next(AVFrame& frame) {
        for (;;) {
            const int received = avcodec_receive_frame(codec_.get(), &frame);
            if (received == 0) {
                // After a start point the first frame out must be its I picture.
                const bool in_place =
                    leading_ == Leading::none || frame.pict_type == AV_PICTURE_TYPE_I;
                if (leading_ != Leading::none) leading_ = Leading::none;
                return in_place && frame.format == AV_PIX_FMT_YUV420P && frame.width == width_ &&
                       frame.height == height_ && frame.data[2] != nullptr;
            }
            if (received != AVERROR(EAGAIN) || !feed()) return false;
        }
    }

    // Decoding ahead: the decoder is used by the reader's thread alone from the second frame on;
    // a picture it decoded while the decoder complained (see the watch) is not used.
    void start_ahead() {
        if (ended_ahead_) return;
        if (!worker_.joinable()) {
            ahead_.reset(av_frame_alloc());
            if (!ahead_) {
                ended_ahead_ = true;
                return;
            }
            try {
                worker_ = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                ended_ahead_ = true;
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = true;
        }
        wake_.notify_all();
    }

    bool take_ahead() {
        if (ended_ahead_) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return !busy_; });
        if (!ahead_ok_) {
            ended_ahead_ = true;
            return false;
        }
        std::swap(frame_, ahead_);
        return true;
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || busy_; });
            if (quit_) return;
            lock.unlock();
            bool decoded = false;
            const bool complained = decoder_complains([&] { decoded = next(*ahead_); });
            lock.lock();
            ahead_ok_ = decoded && !complained;
            busy_ = false;
            wake_.notify_all();
        }
    }

    // Hands the decoder the next packet of the stream, or the end of the stream.
    bool feed() {
        if (ended_) return false;
        for (;;) {
            const int read = av_read_frame(format_.get(), packet_.get());
            if (read < 0) {
                ended_ = true;
                return avcodec_send_packet(codec_.get(), nullptr) == 0;
            }
            bool ours = packet_->stream_index == stream_;
            if (ours && (leading_ == Leading::expect_start || leading_ == Leading::dropping) &&
                !keep_after_start(*packet_)) {
                if (leading_ == Leading::failed) {
                    av_packet_unref(packet_.get());
                    return false;
                }
                ours = false;  // a leading B picture of the start GOP: left out
            }
            const int sent = ours ? avcodec_send_packet(codec_.get(), packet_.get()) : 0;
            av_packet_unref(packet_.get());
            if (ours) return sent == 0;
        }
    }

    // After a start point: its I picture comes first, then the B pictures shown before it
    // (temporal reference below the I picture's) are left out until the next I or P picture.
    bool keep_after_start(const AVPacket& packet) {
        int type = 0;
        int reference = 0;
        const bool picture = packet_picture(packet, type, reference);
        if (leading_ == Leading::expect_start) {
            const bool start = picture && type == 1 && reference == start_reference_;
            leading_ = start ? Leading::dropping : Leading::failed;
            return start;
        }
        if (!picture) return true;
        if (type == 1 || type == 2) leading_ = Leading::awaiting_frame;
        return !(type == 3 && reference < start_reference_);
    }

    struct CodecFreer {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct FrameFreer {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    std::unique_ptr<AVFormatContext, FormatContextCloser> format_;
    std::unique_ptr<AVCodecContext, CodecFreer> codec_;
    std::unique_ptr<AVPacket, PacketFreer> packet_;
    std::unique_ptr<AVFrame, FrameFreer> frame_;  // the frame handed out last
    int stream_ = -1;
    int width_ = 0;
    int height_ = 0;
    bool ended_ = false;
    // Reading from a start point: the packets up to the first anchor after it are looked at, and
    // the first frame out must be the I picture.
    enum class Leading { none, expect_start, dropping, awaiting_frame, failed };
    Leading leading_ = Leading::none;
    int start_reference_ = 0;
    // The frame after frame_, decoded by worker_; guarded by mutex_ while busy_.
    std::unique_ptr<AVFrame, FrameFreer> ahead_;
    bool ended_ahead_ = false;  // no more frames ahead (a failure, or no thread to be had)
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool busy_ = false;
    bool ahead_ok_ = false;
    bool quit_ = false;
};

// Other codecs, and MPEG-2 that is not 4:2:0: FFMS2's own decoder threads (frame threads where
// the codec has them, whose delay FFMS2 reckons with) and its conversion to 4:2:0.
class FfmsThreadedReader final : public ThreadedReader {
public:
    explicit FfmsThreadedReader(FFMS_VideoSource* video, int width, int height)
        : video_(video), width_(width), height_(height) {}
    ~FfmsThreadedReader() override { FFMS_DestroyVideoSource(video_); }
    FfmsThreadedReader(const FfmsThreadedReader&) = delete;
    FfmsThreadedReader& operator=(const FfmsThreadedReader&) = delete;

    bool advance(int m, FramePlanes& out) override {
        ErrorBuffer err;
        const FFMS_Frame* frame = FFMS_GetFrame(video_, m, &err.info);
        if (frame == nullptr || frame->Data[0] == nullptr || frame->Data[1] == nullptr ||
            frame->Data[2] == nullptr || frame->ScaledWidth < width_ ||
            frame->ScaledHeight < height_)
            return false;
        last = m;
        point_at(out, frame->Data, frame->Linesize);
        return true;
    }

private:
    FFMS_VideoSource* video_;
    int width_;
    int height_;
};

// The source's files held open from the open on, with their sizes then: every frame the index
// knows lies within those sizes. Held by descriptor, so a file renamed or removed meanwhile is
// still the one indexed (its data stays readable), and one cut short is seen.
struct HeldFiles {
    struct File {
        std::string name;
        int fd = -1;
        off_t size = 0;
    };
    std::vector<File> files;

    HeldFiles() = default;
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;
    ~HeldFiles() {
        for (const File& f : files)
            if (f.fd >= 0) ::close(f.fd);
    }

    static std::shared_ptr<const HeldFiles> open(const std::vector<std::string>& names,
                                                 std::string& error) {
        auto held = std::make_shared<HeldFiles>();
        for (const auto& name : names) {
            File f{name, ::open(name.c_str(), O_RDONLY | O_CLOEXEC), 0};
            struct stat st {};
            if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
                error = "cannot read " + name + ": " + std::strerror(errno);
                if (f.fd >= 0) ::close(f.fd);
                return nullptr;
            }
            f.size = st.st_size;
            held->files.push_back(std::move(f));
        }
        return held;
    }

    // False, with the reason, when a file is shorter than at the open.
    bool intact(std::string& error) const {
        for (const File& f : files) {
            struct stat st {};
            if (::fstat(f.fd, &st) != 0) {
                error = "cannot read " + f.name + " any more: " + std::strerror(errno);
                return false;
            }
            if (st.st_size < f.size) {
                error = f.name + " was cut short while it was read (" + std::to_string(st.st_size) +
                        " of " + std::to_string(f.size) + " bytes)";
                return false;
            }
        }
        return true;
    }
};

}  // namespace

struct FfmsSource::Impl {
    FFMS_VideoSource* video = nullptr;
    std::shared_ptr<FFMS_Index> index;  // shared with the siblings
    std::string url;
    int track = 0;
    int threads = 1;
    int seek_mode = FFMS_SEEK_NORMAL;
    int output_width = 0;
    int output_height = 0;
    // Whether the decoder's own pictures are 8-bit 4:2:0 MPEG-1/2 at the output size, which the
    // threaded reader can hand out as they are.
    bool plain_mpeg = false;
    std::unique_ptr<ThreadedReader> reader;
    bool reader_opened = false;
    // The source's files; whether they are an MPEG-1/2 elementary stream, and then the start
    // points found in it (shared by the source and its siblings, which read it on other threads).
    std::vector<std::string> files;
    // The same files held open, with their sizes at the open (shared with the siblings).
    std::shared_ptr<const HeldFiles> held;
    bool elementary = false;
    std::shared_ptr<StartPointFinder> starts;

    ~Impl() {
        end_reader();
        destroy();
    }
    void destroy()
    {
        if (video != nullptr)
            FFMS_DestroyVideoSource(video);
        video = nullptr;
    }
    void end_reader() { reader.reset(); }
    // The threaded reader at frame 0; null on failure.
    std::unique_ptr<ThreadedReader> open_reader() {
        if (plain_mpeg) {
            if (auto direct =
                    LibavReader::open(url, demuxer(), track, threads, output_width, output_height))
                return direct;
        }
        std::string error;
        FFMS_VideoSource* v = open_decoder(threads, FFMS_SEEK_LINEAR, error);
        if (v == nullptr) return nullptr;
        return std::make_unique<FfmsThreadedReader>(v, output_width & ~1, output_height & ~1);
    }
    // The demuxer of an elementary stream, which need not be found by probing every format on each
    // open; null otherwise (probed among the MPEG demuxers).
    const AVInputFormat* demuxer() const {
        return elementary ? av_find_input_format("mpegvideo") : nullptr;
    }
    // A decoder at frame 0 delivering 8-bit 4:2:0 at the output size once that is known; null
    // on failure.
    FFMS_VideoSource* open_decoder(int decoder_threads, int mode, std::string& error)
    {
        ErrorBuffer err;
        FFMS_VideoSource* v =
            FFMS_CreateVideoSource(url.c_str(), track, index.get(), decoder_threads, mode, &err.info);
        if (v == nullptr) {
            error = err.message("cannot open the video");
            return nullptr;
        }
        if (output_width != 0 && !set_output(v, error)) {
            FFMS_DestroyVideoSource(v);
            return nullptr;
        }
        return v;
    }
    // (Re)creates the single-threaded decoder at frame 0.
    bool create(std::string& error)
    {
        destroy();
        video = open_decoder(1, seek_mode, error);
        return video != nullptr;
    }
    bool set_output(FFMS_VideoSource* v, std::string& error)
    {
        ErrorBuffer err;
        const int formats[] = {FFMS_GetPixFmt("yuv420p"), -1};
        if (FFMS_SetOutputFormatV2(v, formats, output_width, output_height, FFMS_RESIZER_BICUBIC,
                                   &err.info) != 0) {
            error = err.message("cannot convert the video to 4:2:0");
            return false;
        }
        return true;
    }
};

std::filesystem::path default_index_cache_dir()
{
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        base = std::filesystem::path(home) / ".cache";
    else
        return {};
    return base / "qvgui" / "index";
}

std::string index_cache_key(const std::vector<std::string>& files)
{
    std::uint64_t h1 = 0xcbf29ce484222325ull;
    std::uint64_t h2 = 0x84222325cbf29ce4ull;
    const auto mix = [&](const void* data, std::size_t size) {
        h1 = fnv1a(h1, data, size);
        h2 = fnv1a(h2, data, size);
        const char separator = '\0';
        h1 = fnv1a(h1, &separator, 1);
        h2 = fnv1a(h2, &separator, 1);
    };
    const std::string format = "qv-ffindex-2";
    mix(format.data(), format.size());
    const int version = FFMS_GetVersion();
    mix(&version, sizeof version);
    for (const auto& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0)
            return {};
        const std::int64_t size = st.st_size;
        const std::int64_t mtime_s = st.st_mtim.tv_sec;
        const std::int64_t mtime_ns = st.st_mtim.tv_nsec;
        const std::int64_t inode = static_cast<std::int64_t>(st.st_ino);
        mix(file.data(), file.size());
        mix(&size, sizeof size);
        mix(&mtime_s, sizeof mtime_s);
        mix(&mtime_ns, sizeof mtime_ns);
        mix(&inode, sizeof inode);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h1),
                  static_cast<unsigned long long>(h2));
    return text;
}

bool read_mpeg_sequence_header(std::span<const unsigned char> data, MpegSequence& sequence) {
    const std::size_t size = data.size();
    static constexpr std::array<std::array<int, 2>, 9> RATES = {{{0, 0},
                                                                  {24000, 1001},
                                                                  {24, 1},
                                                                  {25, 1},
                                                                  {30000, 1001},
                                                                  {30, 1},
                                                                  {50, 1},
                                                                  {60000, 1001},
                                                                  {60, 1}}};
    for (std::size_t i = next_start_code(data, 0); i + 12 <= size; i = next_start_code(data, i + 3)) {
        if (data[i + 3] != 0xB3)
            continue;
        const int code = data[i + 7] & 0x0F;
        // The marker bit after the bit rate guards against start codes split across packets.
        if (code < 1 || code > 8 || (data[i + 10] & 0x20) == 0)
            continue;
        sequence.width = (data[i + 4] << 4) | (data[i + 5] >> 4);
        sequence.height = ((data[i + 5] & 0x0F) << 8) | data[i + 6];
        long long n = RATES[static_cast<std::size_t>(code)][0];
        long long d = RATES[static_cast<std::size_t>(code)][1];
        // An MPEG-2 sequence extension follows closely and may scale the rate.
        for (std::size_t j = i + 12; j + 10 <= size && j < i + 12 + 256; ++j) {
            if (data[j] != 0 || data[j + 1] != 0 || data[j + 2] != 1)
                continue;
            if (data[j + 3] == 0xB5 && (data[j + 4] >> 4) == 1) {
                const int ext_n = (data[j + 9] >> 5) & 3;
                const int ext_d = data[j + 9] & 31;
                n *= ext_n + 1;
                d *= ext_d + 1;
            }
            break;
        }
        const long long g = std::gcd(n, d);
        sequence.rate_num = static_cast<int>(n / g);
        sequence.rate_den = static_cast<int>(d / g);
        return true;
    }
    return false;
}

bool read_mpeg_sequence_header(const std::filesystem::path& file, MpegSequence& sequence) {
    return read_mpeg_sequence_header(read_head(file, SEQUENCE_SCAN_BYTES).bytes(), sequence);
}

namespace {

// The files as absolute paths and the address libav reads them through: several files are one
// stream cut into pieces (as on a DVD), so they are read as one byte stream (a GOP may run across
// a file boundary). False with `error` set when a file is missing or cannot be joined.
bool source_url(const std::vector<std::string>& files, std::vector<std::string>& absolute,
                std::string& url, std::string& error) {
    if (files.empty()) {
        error = "no video file";
        return false;
    }
    absolute.clear();
    for (const auto& name : files) {
        std::error_code ec;
        const auto path = std::filesystem::absolute(name, ec);
        if (ec || !std::filesystem::is_regular_file(path, ec)) {
            error = "cannot find the video file " + name;
            return false;
        }
        absolute.push_back(path.string());
    }
    if (absolute.size() == 1) {
        url = absolute.front();
        return true;
    }
    url = "concat:";
    for (std::size_t i = 0; i < absolute.size(); ++i) {
        if (absolute[i].find('|') != std::string::npos) {
            error = "cannot join video files whose names hold '|': " + absolute[i];
            return false;
        }
        url += (i == 0 ? "" : "|") + absolute[i];
    }
    return true;
}

// The source's index: from the cache when it reads back and matches, else built (and cached).
IndexPtr source_index(const std::vector<std::string>& absolute, const std::string& url,
                      const OpenOptions& options, const std::filesystem::path& dir,
                      IndexOrigin& origin, std::string& error) {
    std::filesystem::path cache_file;
    if (options.use_index_cache) {
        const auto key = index_cache_key(absolute);
        if (!dir.empty() && !key.empty())
            cache_file = dir / (key + (options.mpeg_only ? ".mpeg" : ".any") + ".ffindex");
    }
    bool cache_was_bad = false;
    if (!cache_file.empty()) {
        if (IndexPtr index = read_index_cache(cache_file, url, cache_was_bad)) {
            origin = IndexOrigin::cache_hit;
            return index;
        }
    }
    IndexPtr index = build_index(url, options.mpeg_only, error);
    if (!index) return nullptr;
    origin = cache_was_bad ? IndexOrigin::rebuilt_after_bad_cache : IndexOrigin::built;
    if (!cache_file.empty()) write_index_cache(cache_file, index.get());
    return index;
}

// What the index tells of the video track: its seek points and whether the frame durations vary.
struct TrackFacts {
    int track = -1;
    std::vector<int> seek_points;
    bool variable_rate = false;
};

bool read_track_facts(FFMS_Index* index, TrackFacts& facts, std::string& error) {
    ErrorBuffer err;
    facts.track = FFMS_GetFirstIndexedTrackOfType(index, FFMS_TYPE_VIDEO, &err.info);
    if (facts.track < 0) {
        error = err.message("the file holds no video");
        return false;
    }
    FFMS_Track* indexed = FFMS_GetTrackFromIndex(index, facts.track);
    const int count = FFMS_GetNumFrames(indexed);
    if (count <= 0) {
        error = "the video holds no frames";
        return false;
    }
    // A container whose time scale is missing is read with ticks of a whole second, its frames
    // then falling together: no time in it can be trusted (the base is in milliseconds).
    const FFMS_TrackTimeBase* base = FFMS_GetTimeBase(indexed);
    if (base != nullptr && base->Den > 0 &&
        static_cast<double>(base->Num) >= 1000.0 * static_cast<double>(base->Den)) {
        error = "the video has no usable time scale";
        return false;
    }
    long long shortest = 0;
    long long longest = 0;
    long long previous_pts = 0;
    for (int n = 0; n < count; ++n) {
        const FFMS_FrameInfo* info = FFMS_GetFrameInfo(indexed, n);
        if (info == nullptr) continue;
        if (info->KeyFrame != 0) facts.seek_points.push_back(n);
        // Frame durations (in presentation order) tell a variable rate from a constant one.
        const long long step = n > 0 ? info->PTS - previous_pts : 0;
        if (n == 1 || (n > 1 && step < shortest)) shortest = step;
        if (n == 1 || (n > 1 && step > longest)) longest = step;
        previous_pts = info->PTS;
    }
    // A step of more than a tenth of a frame apart counts; time stamp rounding does not.
    facts.variable_rate = shortest > 0 && (longest - shortest) * 10 > shortest;
    return true;
}

// The rate the stream declares; FFMS2 derives its rate from time stamps, which an elementary
// stream does not have. False when there is none.
bool declared_rate(std::span<const unsigned char> head, int width, int height,
                   const FFMS_VideoProperties& props, int& num, int& den) {
    // An MPEG video sequence header of this size whose rate code names no rate: the stream has
    // none, whatever a decoder guesses.
    for (std::size_t i = next_start_code(head, 0); i + 12 <= head.size();
         i = next_start_code(head, i + 3)) {
        if (head[i + 3] != 0xB3 || (head[i + 10] & 0x20) == 0) continue;
        const int code = head[i + 7] & 0x0F;
        const int w = (head[i + 4] << 4) | (head[i + 5] >> 4);
        const int h = ((head[i + 5] & 0x0F) << 8) | head[i + 6];
        if (w == width && h == height && (code == 0 || code > 8)) return false;
    }
    MpegSequence sequence;
    if (read_mpeg_sequence_header(head, sequence) && sequence.width == width &&
        sequence.height == height) {
        num = sequence.rate_num;
        den = sequence.rate_den;
    } else {
        num = props.FPSNumerator;
        den = props.FPSDenominator;
        if (num > 0 && den > 0) {
            const int g = std::gcd(num, den);
            num /= g;
            den /= g;
        }
    }
    return num > 0 && den > 0;
}

}  // namespace

std::unique_ptr<FfmsSource> FfmsSource::open(const std::vector<std::string>& files,
                                             const OpenOptions& options, std::string& error) {
    init_ffms_once();
    std::vector<std::string> absolute;
    std::string url;
    if (!source_url(files, absolute, url, error)) return nullptr;
    auto source = std::unique_ptr<FfmsSource>(new FfmsSource());
    source->impl_ = std::make_unique<Impl>();

    const auto dir = options.cache_dir.empty() ? default_index_cache_dir() : options.cache_dir;
    // FFMS2 does not seek frame-exactly in a program stream, but does in the same video as an
    // elementary stream: with a copy of it, the program stream is read no further.
    if (options.copy_program_stream_video && options.use_index_cache && !dir.empty() &&
        is_mpeg_program_stream(absolute.front())) {
        bool cancelled = false;
        const auto copy = program_stream_copy(dir, absolute, url, options, cancelled);
        if (cancelled) {
            error = "cancelled";
            return nullptr;
        }
        if (!copy.empty()) {
            absolute = {copy.string()};
            url = absolute.front();
        }
    }

    IndexPtr index = source_index(absolute, url, options, dir, source->index_origin_, error);
    TrackFacts facts;
    if (!index || !read_track_facts(index.get(), facts, error)) return nullptr;
    source->seek_points_ = std::move(facts.seek_points);
    source->variable_rate_ = facts.variable_rate;
    // Elementary and transport streams seek exactly except for the B pictures just after a seek
    // point; program streams are decoded linearly, and a step backwards starts a fresh decoder.
    const FileHead head = read_head(absolute.front(), SEQUENCE_SCAN_BYTES);
    source->seeking_ = !is_mpeg_program_stream(head.bytes());
    source->unsafe_after_seek_ = longest_mpeg_b_run(head.bytes()) + 1;
    Impl& impl = *source->impl_;
    impl.elementary = is_mpeg_elementary_stream(head.bytes());
    impl.url = url;
    impl.files = absolute;
    impl.held = HeldFiles::open(absolute, error);
    if (!impl.held) return nullptr;
    impl.track = facts.track;
    impl.threads = decoding_threads(options.threads);
    impl.seek_mode = source->seeking_ ? FFMS_SEEK_NORMAL : FFMS_SEEK_LINEAR;
    impl.index = std::move(index);  // kept for fresh decoders
    if (!impl.create(error) || !source->read_first_frame(error)) return nullptr;

    const FFMS_VideoProperties* props = FFMS_GetVideoProperties(impl.video);
    if (!declared_rate(head.bytes(), impl.output_width, impl.output_height, *props,
                       source->rate_num_, source->rate_den_)) {
        error = "the video has no frame rate";
        return nullptr;
    }
    if (!source->seeking_) {
        source->ring_capacity_ = std::clamp<std::size_t>(
            KEPT_FRAME_BYTES / source->packed_frame_bytes(), 1, MAX_KEPT_FRAMES);
    }
    source->threaded_ = impl.threads > 1 && source->seeking_;
    // Start points are looked for in an elementary stream only, once for the source and all its
    // siblings.
    if (impl.plain_mpeg && impl.elementary)
        impl.starts = std::make_shared<StartPointFinder>(impl.files);
    return source;
}

// The frame count, aspect ratio and picture size from the single-threaded decoder at frame 0;
// from then on every frame comes out 8-bit 4:2:0 at the first frame's size.
bool FfmsSource::read_first_frame(std::string& error) {
    Impl& impl = *impl_;
    const FFMS_VideoProperties* props = FFMS_GetVideoProperties(impl.video);
    frame_count_ = props->NumFrames;
    if (props->SARNum > 0 && props->SARDen > 0) {
        const int g = std::gcd(props->SARNum, props->SARDen);
        sar_num_ = props->SARNum / g;
        sar_den_ = props->SARDen / g;
    }
    ErrorBuffer err;
    const FFMS_Frame* first = FFMS_GetFrame(impl.video, 0, &err.info);
    decoder_position_ = first == nullptr ? -1 : 0;
    if (first == nullptr) {
        error = err.message("cannot decode the first frame");
        return false;
    }
    width_ = first->EncodedWidth & ~1;
    height_ = first->EncodedHeight & ~1;
    if (width_ < 2 || height_ < 2 || frame_count_ <= 0) {
        error = "the video has no usable picture size";
        return false;
    }
    impl.output_width = first->EncodedWidth;
    impl.output_height = first->EncodedHeight;
    impl.plain_mpeg = first->EncodedPixelFormat == AV_PIX_FMT_YUV420P;
    return impl.set_output(impl.video, error);
}

FfmsSource::~FfmsSource() = default;

std::unique_ptr<FfmsSource> FfmsSource::sibling(std::string& error) const {
    if (!seeking_) {
        error = "the video is decoded linearly";
        return nullptr;
    }
    auto s = std::unique_ptr<FfmsSource>(new FfmsSource());
    s->impl_ = std::make_unique<Impl>();
    const Impl& from = *impl_;
    Impl& to = *s->impl_;
    to.index = from.index;
    to.url = from.url;
    to.track = from.track;
    to.threads = 1;
    to.seek_mode = from.seek_mode;
    to.output_width = from.output_width;
    to.output_height = from.output_height;
    to.plain_mpeg = from.plain_mpeg;
    to.files = from.files;
    to.held = from.held;
    to.elementary = from.elementary;
    to.starts = from.starts;
    s->sibling_ = true;
    s->threaded_ = to.starts != nullptr;
    s->width_ = width_;
    s->height_ = height_;
    s->rate_num_ = rate_num_;
    s->rate_den_ = rate_den_;
    s->frame_count_ = frame_count_;
    s->sar_num_ = sar_num_;
    s->sar_den_ = sar_den_;
    s->variable_rate_ = variable_rate_;
    s->index_origin_ = index_origin_;
    s->seek_points_ = seek_points_;
    s->unsafe_after_seek_ = unsafe_after_seek_;
    s->seeking_ = true;
    return s;  // its decoder is made by the first frame request, on the thread that reads
}

std::size_t FfmsSource::packed_frame_bytes() const
{
    const auto luma = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    return luma + 2 * (luma / 4);
}

int FfmsSource::threads() const
{
    return threaded_ && !threads_given_up_ ? impl_->threads : 1;
}

bool FfmsSource::frame_planes(int n, FramePlanes& out, std::string& error)
{
    if (n < 0 || n >= frame_count_) {
        error = "frame number out of range";
        return false;
    }
    return (threaded_frame(n, out) || decoder_planes(n, out, error)) && files_intact(error);
}

// A file cut short since the open no longer holds every frame of the index: FFMS2 then
// hands out the last picture it decoded again and again, so a frame is good only while its files
// are as long as they were.
bool FfmsSource::files_intact(std::string& error) const {
    return !impl_->held || impl_->held->intact(error);
}

// Frame n from the single-threaded decoder.
bool FfmsSource::decoder_planes(int n, FramePlanes& out, std::string& error)
{
    if (!decode_exactly(n, error))
        return false;
    ErrorBuffer err;
    const FFMS_Frame* frame = FFMS_GetFrame(impl_->video, n, &err.info);  // decoded just now
    if (frame == nullptr || frame->Data[0] == nullptr || frame->Data[1] == nullptr ||
        frame->Data[2] == nullptr || frame->ScaledWidth < width_ || frame->ScaledHeight < height_) {
        error = err.message("cannot decode the frame");
        return false;
    }
    point_at(out, frame->Data, frame->Linesize);
    return true;
}

void FfmsSource::give_up_threads(int n, bool complained) {
    threads_given_up_ = true;
    impl_->end_reader();
    if (std::getenv("QV_DECODER_LOG") != nullptr)
        std::fprintf(stderr, "frame %d: %s; one thread from here on\n", n,
                     complained ? "the decoder skipped or could not decode a picture"
                                : "the threaded reader cannot deliver it exactly");
}

// Frame n from the threaded decoder when it reads through to n (see ThreadedReader); false when
// n is a jump for it, or it was given up.
bool FfmsSource::threaded_frame(int n, FramePlanes& out)
{
    Impl& impl = *impl_;
    if (!threaded_ || threads_given_up_)
        return false;
    if (sibling_) {
        if (!sibling_reader_at(n)) return false;
    } else if (impl.reader_opened) {
        const int last = impl.reader->last;
        if (n < last || n > last + MAX_THREADED_STRIDE)
            return false;  // a jump, not reading through
    } else {
        // Reading through begins in the first GOP (frame 0 alone is a still, not a start).
        if (n < 1 || (seek_points_.size() > 1 && n >= seek_points_[1]))
            return false;
        impl.reader_opened = true;
        const bool complained = decoder_complains([&] { impl.reader = impl.open_reader(); });
        if (!impl.reader || complained) {
            give_up_threads(n, complained);
            return false;
        }
    }
    ThreadedReader& r = *impl.reader;
    for (int m = std::max(r.last, 0); m <= n; ++m) {
        if (m == r.last && m < n)
            continue;
        bool decoded = false;
        const bool complained = decoder_complains([&] { decoded = r.advance(m, out); });
        if (complained || !decoded) {
            give_up_threads(m, complained);
            return false;
        }
    }
    ++threaded_frames_;
    return true;
}

// Whether the sibling's reader reads on to n rather than starting again (at `start_frame`, the
// start point before n, or -1 when there is none).
bool FfmsSource::reads_on_to(int n, int start_frame) const {
    const ThreadedReader* reader = impl_->reader.get();
    if (!reader || n < reader->last) return false;
    // A little ahead, or no further than starting again would decode.
    return n <= reader->last + MAX_THREADED_STRIDE || start_frame <= reader->last;
}

// The last start point before n of a sibling, one FFMS2 also seeks to; false when n is left to
// FFMS2 (there is none).
bool FfmsSource::start_point_for(int n, StartPoint& start) {
    // FFMS2 puts the seek point of a GOP at its first frame shown, the I picture's frame less its
    // temporal reference: where both count alike, the numbering agrees.
    return impl_->starts->find(n, start) && start.frame < frame_count_ &&
           std::binary_search(seek_points_.begin(), seek_points_.end(),
                              start.frame - start.temporal_reference);
}

int FfmsSource::start_frame_for(int n) {
    if (!sibling_ || !threaded_ || threads_given_up_ || n < 0 || n >= frame_count_) return n;
    const ThreadedReader* reader = impl_->reader.get();
    if (reads_on_to(n, n)) return std::min(n, reader->last + 1);
    StartPoint start;
    if (!start_point_for(n, start)) return n;
    return reads_on_to(n, start.frame) ? std::min(n, reader->last + 1) : start.frame;
}

// A sibling reads on from where its reader stands when n lies a little ahead; otherwise it starts
// a reader afresh at the last start point before n, one FFMS2 also seeks to. False when n is
// left to FFMS2 (no such start point) or the threads were given up.
bool FfmsSource::sibling_reader_at(int n) {
    Impl& impl = *impl_;
    if (reads_on_to(n, n)) return true;
    StartPoint start;
    if (!start_point_for(n, start)) return false;
    if (reads_on_to(n, start.frame)) return true;  // reading on is no longer than starting again
    impl.reader.reset();
    const bool complained = decoder_complains([&] {
        impl.reader = LibavReader::open(impl.url, impl.demuxer(), impl.track, 1, impl.output_width,
                                        impl.output_height, &start, false);
    });
    if (!impl.reader || complained) {
        give_up_threads(n, complained);
        return false;
    }
    return true;
}

int FfmsSource::seek_point_at_or_before(int n) const
{
    const auto after = std::upper_bound(seek_points_.begin(), seek_points_.end(), n);
    return after == seek_points_.begin() ? 0 : *(after - 1);
}

// FFMS2 either decodes forward from where it stands or seeks to the seek point at or before the
// target. After such a seek the open-GOP B pictures right behind the seek point come out wrong,
// so those targets are reached one frame at a time: from the current position when it is close
// behind, else from a frame before the seek point that a seek reaches exactly. A request for the
// frame right after the current one never seeks.
bool FfmsSource::decode_exactly(int n, std::string& error)
{
    const auto fetch = [&](int m) {
        ErrorBuffer err;
        if (FFMS_GetFrame(impl_->video, m, &err.info) == nullptr) {
            decoder_position_ = -1;
            error = err.message("cannot decode the frame");
            return false;
        }
        decoder_position_ = m;
        return true;
    };
    if (impl_->video == nullptr && !impl_->create(error)) return false;
    if (!seeking_) {
        if (decoder_position_ < 0 || n < decoder_position_) {
            decoder_position_ = -1;
            ++decoder_restarts_;
            if (!impl_->create(error))
                return false;
        }
        return fetch(n);
    }
    const int key = seek_point_at_or_before(n);
    if (key > 0 && n - key < unsafe_after_seek_ && n != decoder_position_) {
        int start = 0;
        if (decoder_position_ >= 0 && decoder_position_ < n && n - decoder_position_ <= 10) {
            start = decoder_position_ + 1;
        } else {
            start = key - 1;
            while (start > 0) {
                const int start_key = seek_point_at_or_before(start);
                if (start_key == 0 || start - start_key >= unsafe_after_seek_)
                    break;
                start = start_key - 1;
            }
            start = std::max(start, 0);
        }
        for (int m = start; m < n; ++m)
            if (!fetch(m))
                return false;
    }
    return fetch(n);
}

const std::uint8_t* FfmsSource::kept_frame(int n) const
{
    for (const auto& frame : ring_)
        if (frame.n == n)
            return frame.bytes.data();
    return nullptr;
}

std::uint8_t* FfmsSource::slot_for(int n)
{
    if (ring_.size() < ring_capacity_) {
        ring_.emplace_back();
        ring_next_ = ring_.size() % ring_capacity_;
        ring_.back().n = n;
        ring_.back().bytes.resize(packed_frame_bytes());
        return ring_.back().bytes.data();
    }
    PackedFrame& slot = ring_[ring_next_];
    ring_next_ = (ring_next_ + 1) % ring_capacity_;
    slot.n = n;
    return slot.bytes.data();
}

const std::uint8_t* FfmsSource::frame_packed(int n, std::string& error)
{
    if (n < 0 || n >= frame_count_) {
        error = "frame number out of range";
        return nullptr;
    }
    if (FramePlanes planes; threaded_frame(n, planes)) {
        if (!files_intact(error)) return nullptr;
        std::uint8_t* slot = slot_for(n);
        pack(planes, slot);
        return slot;
    }
    if (const std::uint8_t* kept = kept_frame(n)) return files_intact(error) ? kept : nullptr;
    // A linearly decoded source also keeps the frames just before n, decoded on the way anyway.
    int first = n;
    if (!seeking_) {
        first = std::max(0, n - static_cast<int>(ring_capacity_) + 1);
        if (decoder_position_ >= 0 && decoder_position_ < n)
            first = std::max(first, decoder_position_ + 1);
    }
    for (int m = first; m <= n; ++m) {
        if (m < n && kept_frame(m) != nullptr)
            continue;
        FramePlanes planes;
        if (!decoder_planes(m, planes, error) || !files_intact(error)) return nullptr;
        pack(planes, slot_for(m));
    }
    return kept_frame(n);
}

void FfmsSource::pack(const FramePlanes& planes, std::uint8_t* dst) const
{
    const int widths[3] = {width_, width_ / 2, width_ / 2};
    const int heights[3] = {height_, height_ / 2, height_ / 2};
    for (int p = 0; p < 3; ++p) {
        const std::uint8_t* src = planes.data[p];
        for (int row = 0; row < heights[p]; ++row) {
            std::memcpy(dst, src, static_cast<std::size_t>(widths[p]));
            dst += widths[p];
            src += planes.pitch[p];
        }
    }
}

int decoding_threads(int requested)
{
    const int threads = capped_by_environment(requested > 0 ? requested : usable_cores());
    return std::clamp(threads, 1, MAX_THREADS);
}

std::vector<StartPoint> mpeg_start_points(const std::vector<std::string>& files,
                                          std::size_t chunk_bytes) {
    return StartPointFinder(files, chunk_bytes).all();
}

std::vector<std::uint8_t> index_cache_entry(std::span<const std::uint8_t> index) {
    std::vector<std::uint8_t> entry(INDEX_ENTRY_HEADER_BYTES + index.size());
    Digest digest;
    digest.add(index.data(), index.size());
    std::memcpy(entry.data(), INDEX_ENTRY_TAG, sizeof INDEX_ENTRY_TAG);
    put_u64(entry.data() + 8, index.size());
    put_u64(entry.data() + 16, digest.h1);
    put_u64(entry.data() + 24, digest.h2);
    if (!index.empty())
        std::memcpy(entry.data() + INDEX_ENTRY_HEADER_BYTES, index.data(), index.size());
    return entry;
}

int index_cache_entry_frames(std::span<const std::uint8_t> entry, const std::string& source_file) {
    init_ffms_once();
    const IndexPtr index = index_from_entry(entry, source_file);
    if (!index) return -1;
    ErrorBuffer err;
    const int track = FFMS_GetFirstIndexedTrackOfType(index.get(), FFMS_TYPE_VIDEO, &err.info);
    return FFMS_GetNumFrames(FFMS_GetTrackFromIndex(index.get(), track));
}

bool make_program_stream_copy(const std::string& source, const std::filesystem::path& target,
                              const OpenOptions& options, std::string& error) {
    init_ffms_once();
    std::error_code ec;
    const std::uintmax_t total = std::filesystem::file_size(source, ec);
    if (ec) {
        error = "cannot find the video file " + source;
        return false;
    }
    return copy_program_stream_video(source, target, options, total, error);
}

bool program_stream_copy_is_whole(const std::filesystem::path& copy) {
    return stream_copy_is_whole(copy);
}

}  // namespace qv::ffms
