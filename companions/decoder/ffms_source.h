// A frame-accurate video source over FFMS2: one or more files played as one byte stream, with
// the FFMS2 index kept in a per-user cache, and frames delivered as 8-bit 4:2:0 planes.
//
// Shared by the MPEG-2 decoder library and the frame server, so it depends on nothing else of
// the project. Not thread-safe: one caller at a time per source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv::ffms {

struct OpenOptions {
    // Decoder threads for reading straight through from the first frame (jumps always decode on
    // one thread); 0 means one per core. Either way at most the cap set by QV_THREADS.
    int threads = 0;
    // Refuse anything that is not MPEG-1/MPEG-2 video.
    bool mpeg_only = false;
    // Keep and reuse FFMS2 indexes on disk.
    bool use_index_cache = true;
    // Empty: default_index_cache_dir().
    std::filesystem::path cache_dir;
    // Program streams (VOB) are decoded linearly: FFMS2 does not seek in them frame-exactly.
    // With this set, the video of a program stream is copied once, unchanged, into an elementary
    // stream in the cache folder (about the size of the source), which seeks like any other;
    // without a usable cache folder or room on its disk the source stays linear.
    bool copy_program_stream_video = false;
    // Told how far the copy of a program stream's video has come (bytes of the sources read, of
    // their total); returning false cancels the copy, which is then removed whole, and the open
    // fails with the error "cancelled".
    std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
};

// Three 8-bit planes of one frame; valid until the next frame request or the source's end.
struct FramePlanes {
    const std::uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int pitch[3] = {0, 0, 0};
};

// What happened to the index during the last open, for diagnostics and tests.
enum class IndexOrigin { built, cache_hit, rebuilt_after_bad_cache };

// Where a decoder may start reading an MPEG-1/2 elementary stream without decoding what comes
// before: an I picture led into by a sequence header and a GOP header, at the byte offset of that
// sequence header. `frame` is the I picture's number in display order, counted as FFMS2 counts
// frames (a frame picture or a pair of field pictures is one frame).
struct StartPoint {
    std::uint64_t offset = 0;
    int frame = 0;
    int temporal_reference = 0;
    bool operator==(const StartPoint&) const = default;
};

class FfmsSource {
public:
    // Opens the files in order as one stream. Returns nullptr and sets `error` on failure.
    static std::unique_ptr<FfmsSource> open(const std::vector<std::string>& files,
                                            const OpenOptions& options, std::string& error);
    ~FfmsSource();
    // Another source over the same files and index with a single-threaded decoder of its own, for
    // reading other frames on another thread meanwhile (each source by one thread at a time); it
    // gives exactly the frames this one gives. Its decoder is opened by its first frame request
    // (a failure there is that request's error), so making it is quick. Null with `error` set for
    // a source decoded linearly (a jump there means decoding from the start).
    std::unique_ptr<FfmsSource> sibling(std::string& error) const;
    FfmsSource(const FfmsSource&) = delete;
    FfmsSource& operator=(const FfmsSource&) = delete;

    // Width and height are even: an odd last column or row is dropped so that the chroma planes
    // are exactly (width/2) x (height/2).
    int width() const { return width_; }
    int height() const { return height_; }
    int rate_num() const { return rate_num_; }
    int rate_den() const { return rate_den_; }
    int frame_count() const { return frame_count_; }
    // The sample (pixel) aspect ratio the stream declares; 0/0 when it declares none.
    int sar_num() const { return sar_num_; }
    int sar_den() const { return sar_den_; }
    // Whether the frames' durations differ (the rate is then their average).
    bool variable_rate() const { return variable_rate_; }
    IndexOrigin index_origin() const { return index_origin_; }
    // Bytes of one packed frame: width*height + 2 * (width/2)*(height/2).
    std::size_t packed_frame_bytes() const;

    // Frame n (0-based, must be in range) as planes; false on a decoding error.
    bool frame_planes(int n, FramePlanes& out, std::string& error);
    // Frame n packed as Y, U, V without padding; nullptr on error or n out of range.
    // Valid until the next call.
    const std::uint8_t* frame_packed(int n, std::string& error);
    // For a sibling: the frame where decoding begins when frame n is asked for next (a start
    // point before n, or the frame after the one delivered last when it reads on to n), so that
    // the frames from there up to n cost no more than n alone; n when that is not known.
    int start_frame_for(int n);

    // Times the decoder started again from the first frame (a step backwards in a source that
    // is decoded linearly), for diagnostics.
    int decoder_restarts() const { return decoder_restarts_; }
    // Whether a jump goes through a seek point (about one GOP of decoding) rather than decoding
    // every frame from the current one or from the start.
    bool seeks() const { return seeking_; }
    // Decoder threads for reading straight through; 1 when that reading is single-threaded.
    int threads() const;
    // Frames handed out by the threaded decoder, and whether it was given up because the decoder
    // skipped or could not decode a picture (from then on every frame is decoded on one thread),
    // for diagnostics and tests.
    int threaded_frames() const { return threaded_frames_; }
    bool threads_given_up() const { return threads_given_up_; }

private:
    FfmsSource() = default;
    bool read_first_frame(std::string& error);
    int seek_point_at_or_before(int n) const;
    bool decode_exactly(int n, std::string& error);
    bool files_intact(std::string& error) const;
    bool decoder_planes(int n, FramePlanes& out, std::string& error);
    bool threaded_frame(int n, FramePlanes& out);
    bool sibling_reader_at(int n);
    bool reads_on_to(int n, int start_frame) const;
    bool start_point_for(int n, StartPoint& start);
    void give_up_threads(int n, bool complained);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_ = 0;
    int height_ = 0;
    int rate_num_ = 0;
    int rate_den_ = 0;
    int frame_count_ = 0;
    int sar_num_ = 0;
    int sar_den_ = 0;
    bool variable_rate_ = false;
    IndexOrigin index_origin_ = IndexOrigin::built;
    // Frame numbers FFMS2 treats as seek points, ascending.
    std::vector<int> seek_points_;
    // After a seek FFMS2 may label the open-GOP B pictures that follow a seek point with the
    // wrong content; frames closer than this to their seek point are reached from further back.
    int unsafe_after_seek_ = 0;
    // Whether FFMS2 may seek at all (it is kept linear where its seeking is not exact).
    bool seeking_ = true;
    // The frame FFMS2 delivered last, -1 when unknown.
    int decoder_position_ = -1;
    int decoder_restarts_ = 0;
    // Whether a threaded decoder reads straight through; for a sibling, whether a decoder of its
    // own reads on from start points it finds in the stream (single-threaded: the sibling is one
    // of several threads reading at once).
    bool threaded_ = false;
    bool sibling_ = false;
    int threaded_frames_ = 0;
    bool threads_given_up_ = false;
    // The packed frames returned last, newest at ring_next_ - 1. Linearly decoded sources keep
    // a few dozen so that stepping back needs no fresh decoder; others keep one.
    struct PackedFrame {
        int n = -1;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<PackedFrame> ring_;
    std::size_t ring_next_ = 0;
    std::size_t ring_capacity_ = 1;
    const std::uint8_t* kept_frame(int n) const;
    std::uint8_t* slot_for(int n);
    void pack(const FramePlanes& planes, std::uint8_t* dst) const;
};

// Decoder threads for `requested` (0: one per core of this process), capped by the environment
// variable QV_THREADS (a positive number) and by 16.
int decoding_threads(int requested);

// ${XDG_CACHE_HOME:-$HOME/.cache}/qvgui/index; empty when neither variable is usable.
std::filesystem::path default_index_cache_dir();

// The most the cache folder may hold, in bytes: QV_CACHE_LIMIT_MB (megabytes) from the
// environment, else the smaller of a tenth of the free space on the folder's disk and 20 GB.
std::uintmax_t index_cache_limit(const std::filesystem::path& dir);

// Removes whole entries (indexes and stream copies), least recently used first, until the folder
// holds at most `limit` bytes of them; `keep` (the entry just written) stays.
void trim_index_cache(const std::filesystem::path& dir, const std::filesystem::path& keep,
                      std::uintmax_t limit);

// The cache file name for a list of sources: a hash of their absolute paths, sizes and
// modification times. Empty when a file cannot be examined.
std::string index_cache_key(const std::vector<std::string>& files);

// The elementary stream kept in `cache_dir` for a program stream made of `files`; empty when the
// files cannot be examined.
std::filesystem::path program_stream_copy_path(const std::filesystem::path& cache_dir,
                                               const std::vector<std::string>& files);

// The longest run of B pictures in coding order among the first pictures of an MPEG-1/2
// stream; -1 when the file shows no MPEG picture headers.
int longest_mpeg_b_run(const std::filesystem::path& file);

struct MpegSequence {
    int width = 0;
    int height = 0;
    // The nominal frame rate: frame_rate_code with the MPEG-2 extension factors.
    int rate_num = 0;
    int rate_den = 0;
};

// The first MPEG-1/2 sequence header within the first megabytes of a file. False when there is
// none.
bool read_mpeg_sequence_header(const std::filesystem::path& file, MpegSequence& sequence);
// The same within `data`.
bool read_mpeg_sequence_header(std::span<const unsigned char> data, MpegSequence& sequence);

// Every start point of an MPEG-1/2 elementary stream made of `files` read one after the other,
// ascending, found as a source finds them on demand, reading `chunk_bytes` at a time.
std::vector<StartPoint> mpeg_start_points(const std::vector<std::string>& files,
                                          std::size_t chunk_bytes = 1u << 20);

// A cache entry for an index as FFMS2 writes it (`index`): the index behind a header that lets
// a damaged entry be told from a whole one.
std::vector<std::uint8_t> index_cache_entry(std::span<const std::uint8_t> index);

// The frame count of the video in a cache entry's bytes as an open reads it back for the
// source `source_file`; -1 when the open would not use the entry (it is then rebuilt).
int index_cache_entry_frames(std::span<const std::uint8_t> entry, const std::string& source_file);

// Copies the video of the program stream `source` into `target`, as an open does into the cache
// folder: with the record beside it that program_stream_copy_is_whole checks, through a
// temporary file and a rename, and nothing left behind on failure. False with `error` set.
bool make_program_stream_copy(const std::string& source, const std::filesystem::path& target,
                              const OpenOptions& options, std::string& error);

// Whether the copy `copy` (program_stream_copy_path) and its record are still as they were
// made; a copy that is not is made again.
bool program_stream_copy_is_whole(const std::filesystem::path& copy);

}  // namespace qv::ffms
