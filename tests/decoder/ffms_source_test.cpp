// The FFMS2 source used by the decoder library and the frame server: index cache, stream
// properties and the frame layouts.
#include "companions/decoder/ffms_source.h"
#include "companions/decoder/decoder_log_watch.h"
#include "decoder_test_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <set>

using namespace qv::ffms;
using namespace qv::decoder_test;

namespace {

class FfmsSourceTest : public ::testing::Test {
protected:
    std::unique_ptr<FfmsSource> open(const std::vector<std::string>& files, bool mpeg_only = true)
    {
        OpenOptions options;
        options.cache_dir = dir_ / "index";
        options.mpeg_only = mpeg_only;
        std::string error;
        auto source = FfmsSource::open(files, options, error);
        if (!source)
            last_error_ = error;
        return source;
    }

    TempDir dir_;
    std::string last_error_;
};

TEST_F(FfmsSourceTest, IndexIsBuiltOnceThenReadFromTheCache)
{
    const std::vector<std::string> two = {material("pal_count.m2v").string(),
                                          material("pal_tail.m2v").string()};
    for (const auto& files : {std::vector<std::string>{two[0]}, two}) {
        auto first = open(files);
        ASSERT_TRUE(first) << last_error_;
        EXPECT_EQ(first->index_origin(), IndexOrigin::built);
        auto second = open(files);
        ASSERT_TRUE(second) << last_error_;
        EXPECT_EQ(second->index_origin(), IndexOrigin::cache_hit);
        EXPECT_EQ(second->frame_count(), first->frame_count());
    }
    EXPECT_EQ(files_with_extension(dir_ / "index", ".ffindex").size(), 2u);
}

TEST_F(FfmsSourceTest, DamagedCacheEntriesAreRebuilt)
{
    const std::vector<std::string> files = {material("ntsc_cut.m2v").string()};
    ASSERT_TRUE(open(files));
    const auto entry = files_with_extension(dir_ / "index", ".ffindex").at(0);
    const std::string good = read_file(entry);
    const auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        return bytes;
    };
    std::vector<std::string> damages = {std::string(),
                                        std::string("junk"),
                                        good.substr(0, 20),
                                        good.substr(0, good.size() - 1),
                                        flipped(good.size() / 2),
                                        flipped(0),
                                        read_file(material("ntsc_cut.m2v")).substr(0, 4096)};
    // The end of FFMS2's own data: there it reads damage without complaint, as other frame
    // counts or as nothing at all.
    for (std::size_t back = 1; back <= 24 && back < good.size(); ++back)
        damages.push_back(flipped(good.size() - back));
    for (std::size_t i = 0; i < damages.size(); ++i) {
        SCOPED_TRACE(i);
        write_file(entry, damages[i]);
        auto source = open(files);
        ASSERT_TRUE(source) << last_error_;
        EXPECT_EQ(source->index_origin(), IndexOrigin::rebuilt_after_bad_cache);
        EXPECT_EQ(source->frame_count(), 30);
        EXPECT_EQ(read_file(entry), good);
    }
    EXPECT_EQ(open(files)->index_origin(), IndexOrigin::cache_hit);
}

TEST_F(FfmsSourceTest, ACacheEntryIsUsedOnlyWhole) {
    const std::vector<std::string> files = {material("ntsc_cut.m2v").string()};
    ASSERT_TRUE(open(files));
    const std::string text = read_file(files_with_extension(dir_ / "index", ".ffindex").at(0));
    const std::vector<std::uint8_t> good(text.begin(), text.end());
    ASSERT_EQ(index_cache_entry_frames(good, files[0]), 30);
    // Another source's entry; then every byte changed in turn, and every length cut short.
    EXPECT_EQ(index_cache_entry_frames(good, material("pal_tail.m2v").string()), -1);
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (const std::uint8_t mask : {0x01, 0xFF}) {
            std::vector<std::uint8_t> bytes = good;
            bytes[at] ^= mask;
            EXPECT_EQ(index_cache_entry_frames(bytes, files[0]), -1) << at;
        }
        const std::vector<std::uint8_t> cut(good.begin(),
                                            good.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_EQ(index_cache_entry_frames(cut, files[0]), -1) << at;
    }
    // An entry around nothing is not used either.
    EXPECT_EQ(index_cache_entry_frames(index_cache_entry({}), files[0]), -1);
}

TEST_F(FfmsSourceTest, LongUnusedCacheEntriesAreRemoved)
{
    const auto index_dir = dir_ / "index";
    std::filesystem::create_directories(index_dir);
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto age = [&](const std::string& name, int days) {
        write_file(index_dir / name, "x");
        std::filesystem::last_write_time(index_dir / name, now - std::chrono::hours(24 * days));
    };
    age("00000000000000000000000000000000.mpeg.ffindex", 200);
    age("11111111111111111111111111111111.mpeg.ffindex", 10);
    age("22222222222222222222222222222222.any.ffindex.tmp.99.0", 3);
    age("33333333333333333333333333333333.any.ffindex.tmp.99.1", 0);
    age("notes.txt", 400);
    ASSERT_TRUE(open({material("pal_tail.m2v").string()}));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(index_dir))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left.size(), 4u);
    EXPECT_FALSE(left.contains("00000000000000000000000000000000.mpeg.ffindex"));
    EXPECT_FALSE(left.contains("22222222222222222222222222222222.any.ffindex.tmp.99.0"));
    EXPECT_TRUE(left.contains("11111111111111111111111111111111.mpeg.ffindex"));
    EXPECT_TRUE(left.contains("33333333333333333333333333333333.any.ffindex.tmp.99.1"));
    EXPECT_TRUE(left.contains("notes.txt"));
}

TEST_F(FfmsSourceTest, TheCacheKeepsUnderItsLimitDroppingTheLeastRecentlyUsed)
{
    const auto index_dir = dir_ / "index";
    std::filesystem::create_directories(index_dir);
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto entry = [&](const std::string& name, std::size_t bytes, int hours_ago) {
        write_file(index_dir / name, std::string(bytes, 'x'));
        std::filesystem::last_write_time(index_dir / name, now - std::chrono::hours(hours_ago));
    };
    entry("a.any.ffindex", 1000, 50);
    entry("b.video.m2v", 3000, 40);
    entry("c.mpeg.ffindex", 1000, 30);
    entry("d.any.ffindex", 1000, 1);
    entry("notes.txt", 9000, 100);  // not an entry: never counted, never removed
    const auto left = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(index_dir))
            names.insert(e.path().filename().string());
        return names;
    };
    trim_index_cache(index_dir, {}, 6000);
    EXPECT_EQ(left(), (std::set<std::string>{"a.any.ffindex", "b.video.m2v", "c.mpeg.ffindex", "d.any.ffindex", "notes.txt"}));
    trim_index_cache(index_dir, {}, 5000);  // the oldest use goes first
    EXPECT_EQ(left(), (std::set<std::string>{"b.video.m2v", "c.mpeg.ffindex", "d.any.ffindex", "notes.txt"}));
    trim_index_cache(index_dir, index_dir / "b.video.m2v", 3000);  // the entry in hand stays
    EXPECT_EQ(left(), (std::set<std::string>{"b.video.m2v", "notes.txt"}));

    // The limit: megabytes from the environment, else a tenth of the free space, at most 20 GB.
    {
        ScopedEnv limit("QV_CACHE_LIMIT_MB", "3");
        EXPECT_EQ(index_cache_limit(index_dir), 3u * 1024u * 1024u);
        // A new index with a limit of nothing: it alone stays.
        ScopedEnv none("QV_CACHE_LIMIT_MB", "0");
        ASSERT_TRUE(open({material("pal_tail.m2v").string()}));
        const auto names = left();
        EXPECT_EQ(names.size(), 2u);
        EXPECT_TRUE(names.contains("notes.txt"));
        EXPECT_EQ(files_with_extension(index_dir, ".ffindex").size(), 1u);
    }
    for (const char* junk : {"", "lots", "-5", "12MB", "99999999999999999999999"}) {
        ScopedEnv limit("QV_CACHE_LIMIT_MB", junk);
        const auto bound = index_cache_limit(index_dir);
        EXPECT_GT(bound, 0u) << junk;
        EXPECT_LE(bound, 20ull * 1000u * 1000u * 1000u) << junk;
    }
}

TEST_F(FfmsSourceTest, CacheKeyFollowsPathSizeAndTime)
{
    write_file(dir_ / "a", "12345");
    write_file(dir_ / "b", "12345");
    const std::string a = (dir_ / "a").string();
    const std::string b = (dir_ / "b").string();
    const std::string key = index_cache_key({a});
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(index_cache_key({a}), key);
    EXPECT_NE(index_cache_key({b}), key);
    EXPECT_NE(index_cache_key({a, b}), index_cache_key({b, a}));
    EXPECT_EQ(index_cache_key({(dir_ / "absent").string()}), "");

    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    const std::string old_time = index_cache_key({a});
    EXPECT_NE(old_time, key);
    times[1].tv_sec = 2000;
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    EXPECT_NE(index_cache_key({a}), old_time);
    write_file(dir_ / "a", "123456");
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    EXPECT_NE(index_cache_key({a}), old_time) << "size changed, time kept";
}

TEST_F(FfmsSourceTest, SizeAndRateComeFromTheSequenceHeader)
{
    const std::vector<std::tuple<std::string, int, int, int, int>> cases = {
        {"pal_count.m2v", 720, 576, 25, 1},
        {"ntsc_cut.m2v", 720, 480, 30000, 1001},
        {"pal_422.m2v", 720, 576, 25, 1},
        {"pal_vob.vob", 720, 576, 25, 1}};
    for (const auto& [name, width, height, num, den] : cases) {
        MpegSequence sequence;
        ASSERT_TRUE(read_mpeg_sequence_header(material(name), sequence)) << name;
        EXPECT_EQ(sequence.width, width) << name;
        EXPECT_EQ(sequence.height, height) << name;
        EXPECT_EQ(sequence.rate_num, num) << name;
        EXPECT_EQ(sequence.rate_den, den) << name;
    }
    MpegSequence sequence;
    EXPECT_FALSE(read_mpeg_sequence_header(material("tone.wav"), sequence));
    EXPECT_FALSE(read_mpeg_sequence_header(dir_ / "absent", sequence));
    // A start code without the marker bit is not a sequence header.
    std::string bytes = read_file(material("ntsc_cut.m2v")).substr(0, 12);
    bytes[10] = static_cast<char>(bytes[10] & ~0x20);
    write_file(dir_ / "no_marker.m2v", bytes);
    EXPECT_FALSE(read_mpeg_sequence_header(dir_ / "no_marker.m2v", sequence));
}

// A video without a usable rate is refused with that said, never opened at a rate guessed from
// nothing: an elementary stream whose rate code is forbidden, a container without a time scale.
TEST_F(FfmsSourceTest, AVideoWithoutAUsableRateIsRefused) {
    std::string m2v = read_file(material("no_b.m2v"));
    for (std::size_t i = m2v.find(std::string("\0\0\1\xb3", 4)); i != std::string::npos;
         i = m2v.find(std::string("\0\0\1\xb3", 4), i + 4))
        m2v[i + 7] = static_cast<char>(m2v[i + 7] & 0xF0);
    write_file(dir_ / "rate_code_0.m2v", m2v);

    // The media header's time scale (after version, flags and two times) set to 0.
    std::string mp4 = read_file(material("phone_720p30.mp4"));
    const std::size_t mdhd = mp4.find("mdhd");
    ASSERT_NE(mdhd, std::string::npos);
    const std::size_t scale = mdhd + 4 + 4 + (mp4[mdhd + 4] == 1 ? 16 : 8);
    mp4.replace(scale, 4, std::string(4, '\0'));
    write_file(dir_ / "time_scale_0.mp4", mp4);

    const struct {
        std::string file;
        bool mpeg_only;
        std::string error;
    } cases[] = {
        {(dir_ / "rate_code_0.m2v").string(), true, "the video has no frame rate"},
        {(dir_ / "time_scale_0.mp4").string(), false, "the video has no usable time scale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        last_error_.clear();
        EXPECT_FALSE(open({c.file}, c.mpeg_only));
        EXPECT_EQ(last_error_, c.error);
    }
    // The untouched files open at their rates.
    auto m2v_source = open({material("pal_count.m2v").string()});
    ASSERT_TRUE(m2v_source) << last_error_;
    EXPECT_EQ(m2v_source->rate_num(), 25);
    auto mp4_source = open({material("phone_720p30.mp4").string()}, false);
    ASSERT_TRUE(mp4_source) << last_error_;
    EXPECT_EQ(mp4_source->frame_count(), 90);
}

TEST_F(FfmsSourceTest, LongestRunOfBPicturesIsFound)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"pal_count.m2v", 2}, {"gop12_b3.m2v", 3}, {"no_b.m2v", 0},
        {"closed_gop.m2v", 2}, {"pal_vob.vob", 2}, {"tone.wav", -1}};
    for (const auto& [name, run] : cases)
        EXPECT_EQ(longest_mpeg_b_run(material(name)), run) << name;
}

TEST_F(FfmsSourceTest, OtherCodecsOpenOnlyWhenAllowed)
{
    const std::vector<std::string> avi = {material("clip_mpeg4.avi").string()};
    EXPECT_FALSE(open(avi, true));
    auto source = open(avi, false);
    ASSERT_TRUE(source) << last_error_;
    EXPECT_EQ(source->width(), 320);
    EXPECT_EQ(source->height(), 240);
    EXPECT_EQ(source->rate_num(), 25);
    EXPECT_EQ(source->rate_den(), 1);
    EXPECT_EQ(source->frame_count(), 5);
    EXPECT_FALSE(open({material("tone.wav").string()}, false));
}

TEST_F(FfmsSourceTest, StepsBackInAProgramStreamNeedNoFreshDecoder)
{
    auto source = open({material("cif_vob.vob").string()});
    ASSERT_TRUE(source) << last_error_;
    ASSERT_EQ(source->frame_count(), 80);
    const Reference ref(material("cif_vob.yuv"), 352, 288);
    std::string error;
    const auto expect_frame = [&](int n) {
        const std::uint8_t* frame = source->frame_packed(n, error);
        ASSERT_NE(frame, nullptr) << error;
        EXPECT_LE(mean_abs_diff(frame, ref.frame(n), ref.frame_bytes()), 0.5) << n;
    };
    expect_frame(79);
    const int restarts = source->decoder_restarts();
    for (int n = 78; n >= 56; --n)  // the 24 frames up to 79 are kept
        expect_frame(n);
    EXPECT_EQ(source->decoder_restarts(), restarts);
    expect_frame(10);  // further back: a fresh decoder, then steps back again from there
    EXPECT_EQ(source->decoder_restarts(), restarts + 1);
    for (int n = 9; n >= 0; --n)
        expect_frame(n);
    expect_frame(60);
    EXPECT_EQ(source->decoder_restarts(), restarts + 1);
}

TEST_F(FfmsSourceTest, ProgramStreamsSeekThroughACopyOfTheirVideo)
{
    const std::vector<std::string> files = {material("cif_vob.vob").string()};
    const Reference ref(material("cif_vob.yuv"), 352, 288);
    OpenOptions options;
    options.cache_dir = dir_ / "index";
    options.mpeg_only = true;
    options.copy_program_stream_video = true;
    std::string error;
    auto source = FfmsSource::open(files, options, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->frame_count(), ref.frame_count());
    EXPECT_EQ(source->width(), 352);
    EXPECT_EQ(source->rate_num(), 25);
    EXPECT_TRUE(source->seeks());
    const auto copy = program_stream_copy_path(dir_ / "index", files);
    ASSERT_TRUE(std::filesystem::is_regular_file(copy));
    EXPECT_LT(std::filesystem::file_size(copy), std::filesystem::file_size(files.front()));

    // Every frame in a shuffled order, then long jumps backwards (each near or on a seek point):
    // all exact, and never by decoding again from the first frame.
    std::vector<int> order(static_cast<std::size_t>(ref.frame_count()));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    order.insert(order.end(), {79, 0, 79, 58, 57, 56, 44, 43, 42, 29, 28, 27, 15, 14, 13, 1});
    for (int n : order) {
        const std::uint8_t* frame = source->frame_packed(n, error);
        ASSERT_NE(frame, nullptr) << n << ": " << error;
        EXPECT_LE(mean_abs_diff(frame, ref.frame(n), ref.frame_bytes()), 0.5) << n;
    }
    EXPECT_EQ(source->decoder_restarts(), 0);

    // Opened again, the copy and its index are reused as they are.
    const auto made = std::filesystem::last_write_time(copy);
    auto again = FfmsSource::open(files, options, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->index_origin(), IndexOrigin::cache_hit);
    EXPECT_EQ(std::filesystem::last_write_time(copy), made);
    EXPECT_EQ(files_with_extension(dir_ / "index", ".m2v").size(), 1u);

    // Without a cache, or where the copy cannot be written, the program stream is decoded
    // linearly, as exact.
    write_file(dir_ / "not_a_folder", "x");
    for (const bool cache : {false, true}) {
        options.use_index_cache = cache;
        options.cache_dir = dir_ / "not_a_folder" / "index";
        auto linear = FfmsSource::open(files, options, error);
        ASSERT_TRUE(linear) << error;
        EXPECT_FALSE(linear->seeks());
        for (int n : {40, 12}) {
            const std::uint8_t* frame = linear->frame_packed(n, error);
            ASSERT_NE(frame, nullptr) << error;
            EXPECT_LE(mean_abs_diff(frame, ref.frame(n), ref.frame_bytes()), 0.5) << n;
        }
    }
}

TEST_F(FfmsSourceTest, ADamagedCopyOfAProgramStreamIsMadeAgain) {
    const std::vector<std::string> files = {material("cif_vob.vob").string()};
    const Reference ref(material("cif_vob.yuv"), 352, 288);
    OpenOptions options;
    options.cache_dir = dir_ / "index";
    options.mpeg_only = true;
    options.copy_program_stream_video = true;
    std::string error;
    ASSERT_TRUE(FfmsSource::open(files, options, error)) << error;
    const auto copy = program_stream_copy_path(dir_ / "index", files);
    const std::string good = read_file(copy);
    ASSERT_TRUE(program_stream_copy_is_whole(copy));
    auto record = files_with_extension(dir_ / "index", ".sum");
    ASSERT_EQ(record.size(), 1u);
    const std::string good_record = read_file(record[0]);

    std::string noise(good.size(), '\0');
    std::mt19937 random(5);
    for (char& c : noise) c = static_cast<char>(random());
    std::string first_byte = good;
    first_byte[0] = 0x01;
    struct Damage {
        const char* name;
        std::string copy;
        std::string record;
    };
    const Damage damages[] = {
        {"cut to half", good.substr(0, good.size() / 2), good_record},
        {"one byte short", good.substr(0, good.size() - 1), good_record},
        {"noise of the same size", noise, good_record},
        {"first byte changed", first_byte, good_record},
        {"record lost", good.substr(0, good.size() / 3), ""},
        {"record of something else", good.substr(0, good.size() / 3), "qv-stream-copy-1 1 0\n"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        write_file(copy, d.copy);
        std::filesystem::remove(record[0]);
        if (!d.record.empty()) write_file(record[0], d.record);
        EXPECT_FALSE(program_stream_copy_is_whole(copy));
        auto source = FfmsSource::open(files, options, error);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(source->frame_count(), ref.frame_count());
        EXPECT_TRUE(source->seeks());
        for (int n : {ref.frame_count() - 1, 3}) {
            const std::uint8_t* frame = source->frame_packed(n, error);
            ASSERT_NE(frame, nullptr) << error;
            EXPECT_LE(mean_abs_diff(frame, ref.frame(n), ref.frame_bytes()), 0.5) << n;
        }
        EXPECT_EQ(read_file(copy), good);
        EXPECT_EQ(read_file(record[0]), good_record);
    }
    // Made again once, then used as it is.
    const auto made = std::filesystem::last_write_time(copy);
    ASSERT_TRUE(FfmsSource::open(files, options, error)) << error;
    EXPECT_EQ(std::filesystem::last_write_time(copy), made);

    // The cache's trimming takes the record away with its copy.
    trim_index_cache(dir_ / "index", {}, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "index"));
}

TEST_F(FfmsSourceTest, PlanesAndPackedFrameAgree)
{
    auto source = open({material("ntsc_cut.m2v").string()});
    ASSERT_TRUE(source) << last_error_;
    EXPECT_EQ(source->packed_frame_bytes(), 720u * 480u * 3u / 2u);
    std::string error;
    for (int n : {0, 14, 15, 29}) {
        FramePlanes planes;
        ASSERT_TRUE(source->frame_planes(n, planes, error)) << error;
        std::vector<std::uint8_t> copy;
        const int widths[3] = {720, 360, 360};
        const int heights[3] = {480, 240, 240};
        for (int p = 0; p < 3; ++p) {
            ASSERT_GE(planes.pitch[p], widths[p]);
            for (int row = 0; row < heights[p]; ++row)
                copy.insert(copy.end(), planes.data[p] + row * planes.pitch[p],
                            planes.data[p] + row * planes.pitch[p] + widths[p]);
        }
        const std::uint8_t* packed = source->frame_packed(n, error);
        ASSERT_NE(packed, nullptr) << error;
        EXPECT_EQ(std::memcmp(packed, copy.data(), copy.size()), 0) << n;
    }
    FramePlanes planes;
    EXPECT_FALSE(source->frame_planes(-1, planes, error));
    EXPECT_FALSE(source->frame_planes(30, planes, error));
    EXPECT_EQ(source->frame_packed(30, error), nullptr);
}

}  // namespace

namespace {

// Every frame of `files` in order, packed, from a source opened with `threads` decoder threads.
struct Decoded {
    std::vector<std::string> frames;
    int threaded_frames = 0;
    bool given_up = false;
};

Decoded decode_all(const std::vector<std::string>& files, int threads,
                   const std::filesystem::path& cache, bool copy_program_stream = false)
{
    OpenOptions options;
    options.cache_dir = cache;
    options.mpeg_only = true;
    options.threads = threads;
    options.copy_program_stream_video = copy_program_stream;
    std::string error;
    auto source = FfmsSource::open(files, options, error);
    EXPECT_TRUE(source) << error;
    Decoded out;
    if (!source)
        return out;
    for (int n = 0; n < source->frame_count(); ++n) {
        const std::uint8_t* frame = source->frame_packed(n, error);
        EXPECT_NE(frame, nullptr) << n << ": " << error;
        if (frame == nullptr)
            return out;
        out.frames.emplace_back(reinterpret_cast<const char*>(frame), source->packed_frame_bytes());
    }
    out.threaded_frames = source->threaded_frames();
    out.given_up = source->threads_given_up();
    return out;
}

// Reading straight through with threads gives the frames one thread gives, and so does every
// kind of jump afterwards: back to the start, the last frame, frames just after seek points.
TEST_F(FfmsSourceTest, ThreadedReadingGivesTheFramesOfOneThread)
{
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{material("pal_count.m2v").string()}, false},
        {{material("ntsc_cut.m2v").string()}, false},
        {{material("gop12_b3.m2v").string()}, false},
        {{material("closed_gop.m2v").string()}, false},
        {{material("no_b.m2v").string()}, false},
        {{material("pal_422.m2v").string()}, false},
        {{material("pal_count.m2v").string(), material("pal_tail.m2v").string()}, false},
        {{material("pal_ts.mpegts").string()}, false},
        {{material("cif_vob.vob").string()}, true},
    };
    for (const auto& [files, copy] : cases) {
        SCOPED_TRACE(files.back());
        const Decoded one = decode_all(files, 1, dir_ / "index", copy);
        const Decoded three = decode_all(files, 3, dir_ / "index", copy);
        EXPECT_EQ(one.threaded_frames, 0);
        ASSERT_EQ(three.frames.size(), one.frames.size());
        for (std::size_t n = 0; n < one.frames.size(); ++n)
            EXPECT_TRUE(three.frames[n] == one.frames[n]) << n;
        EXPECT_FALSE(three.given_up);
        if (one.frames.size() > 20) {  // (pal_422 is a single GOP: nothing to check by)
            EXPECT_GT(three.threaded_frames, 10);
        }

        OpenOptions options;
        options.cache_dir = dir_ / "index";
        options.mpeg_only = true;
        options.threads = 3;
        options.copy_program_stream_video = copy;
        std::string error;
        auto source = FfmsSource::open(files, options, error);
        ASSERT_TRUE(source) << error;
        const int last = source->frame_count() - 1;
        std::vector<int> order = {0, 1, 2, 3, 1, 0, last, 0, 1, 2, last - 1, last};
        for (int n = 13; n + 3 <= last; n += 15)
            order.insert(order.end(), {n, n + 1, n + 2, n + 3});
        for (int n = 0; n <= last; n += 2)  // reading on, then with every other frame
            order.push_back(n);
        std::vector<int> shuffled(static_cast<std::size_t>(last + 1));
        std::iota(shuffled.begin(), shuffled.end(), 0);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(4));
        order.insert(order.end(), shuffled.begin(), shuffled.end());
        for (int n : order) {
            const std::uint8_t* frame = source->frame_packed(n, error);
            ASSERT_NE(frame, nullptr) << n << ": " << error;
            EXPECT_EQ(std::memcmp(frame, one.frames[static_cast<std::size_t>(n)].data(),
                                  one.frames[0].size()), 0) << n;
            FramePlanes planes;
            ASSERT_TRUE(source->frame_planes(n, planes, error)) << error;
            EXPECT_EQ(std::memcmp(planes.data[0], one.frames[static_cast<std::size_t>(n)].data(),
                                  static_cast<std::size_t>(source->width())), 0) << n;
        }
    }
}

// A sibling reads stretches of frames on its own: from a start point it finds in an elementary
// stream (a decoder of its own, its first frame the start point's I picture) or through FFMS2.
// Every stretch, wherever it starts, gives the frames one thread gives: at the first frame, just
// before and after seek points and their open-GOP B pictures, at the last frame, over two files,
// in a transport stream, in a program stream's copy, after a backward jump, and in streams whose
// first GOP is open or whose picture headers are damaged (where the numbering must not slip).
TEST_F(FfmsSourceTest, SiblingsGiveTheFramesOfOneThreadFromAnyStart) {
    const std::string bytes = read_file(material("pal_count.m2v"));
    write_file(dir_ / "open_start.m2v", from_second_sequence_header(bytes));
    std::string damaged = bytes;
    const std::string picture("\0\0\1\0", 4);
    std::size_t at = 0;
    for (int k = 0; k < 22; ++k) {
        at = damaged.find(picture, at + 4);
        ASSERT_NE(at, std::string::npos);
        if (k >= 20) damaged[at + 3] = '\xB2';
    }
    write_file(dir_ / "damaged.m2v", damaged);

    struct Case {
        std::vector<std::string> files;
        bool copy;
        bool own_decoder;  // whether the sibling's own decoder reads there (not FFMS2)
    };
    const std::vector<Case> cases = {
        {{material("pal_count.m2v").string()}, false, true},
        {{material("ntsc_cut.m2v").string()}, false, true},
        {{material("gop12_b3.m2v").string()}, false, true},
        {{material("closed_gop.m2v").string()}, false, true},
        {{material("no_b.m2v").string()}, false, true},
        {{material("pal_422.m2v").string()}, false, false},
        {{material("pal_count.m2v").string(), material("pal_tail.m2v").string()}, false, true},
        {{material("pal_ts.mpegts").string()}, false, false},
        {{material("cif_vob.vob").string()}, true, true},
        {{(dir_ / "open_start.m2v").string()}, false, true},
        {{(dir_ / "damaged.m2v").string()}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.back());
        const Decoded one = decode_all(c.files, 1, dir_ / "index", c.copy);
        ASSERT_FALSE(one.frames.empty());
        OpenOptions options;
        options.cache_dir = dir_ / "index";
        options.mpeg_only = true;
        options.copy_program_stream_video = c.copy;
        std::string error;
        auto source = FfmsSource::open(c.files, options, error);
        ASSERT_TRUE(source) << error;
        const int last = source->frame_count() - 1;
        std::vector<int> starts = {0, 1, 2, last - 2, last};
        for (int n = 10; n <= last; n += 7) starts.push_back(n);
        auto sibling = source->sibling(error);
        ASSERT_TRUE(sibling) << error;
        int own_frames = 0;
        for (int start : starts) {
            // A fresh sibling per stretch, and one that reads on from stretch to stretch.
            auto fresh = source->sibling(error);
            ASSERT_TRUE(fresh) << error;
            for (FfmsSource* s : {fresh.get(), sibling.get()}) {
                for (int n = std::max(start, 0); n <= std::min(start + 17, last); ++n) {
                    const std::uint8_t* frame = s->frame_packed(n, error);
                    ASSERT_NE(frame, nullptr) << start << " " << n << ": " << error;
                    ASSERT_EQ(std::memcmp(frame, one.frames[static_cast<std::size_t>(n)].data(),
                                          one.frames[0].size()),
                              0)
                        << "stretch from " << start << ", frame " << n;
                }
            }
            own_frames += fresh->threaded_frames();
        }
        if (c.own_decoder)
            EXPECT_GT(own_frames, last / 2);
        else
            EXPECT_EQ(own_frames, 0);
    }
}

// Where the decoder gives no picture for a packet, threads would number the frames after it one
// off: a stream that starts with an open GOP (its first B pictures are dropped) and a stream whose
// picture headers were damaged. The threads are given up before any such frame is handed out.
TEST_F(FfmsSourceTest, ThreadsAreGivenUpBeforeTheyNumberAFrameWrongly)
{
    const std::string bytes = read_file(material("pal_count.m2v"));
    const std::string picture("\0\0\1\0", 4);
    const std::string open_gop = from_second_sequence_header(bytes);
    ASSERT_FALSE(open_gop.empty());
    write_file(dir_ / "open_start.m2v", open_gop);
    std::string damaged = bytes;
    std::size_t at = 0;
    for (int k = 0; k < 22; ++k) {
        at = damaged.find(picture, at + 4);
        ASSERT_NE(at, std::string::npos);
        if (k >= 20)
            damaged[at + 3] = '\xB2';  // two picture headers become user data
    }
    write_file(dir_ / "damaged.m2v", damaged);

    for (const std::string name : {"open_start.m2v", "damaged.m2v"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> files = {(dir_ / name).string()};
        const Decoded one = decode_all(files, 1, dir_ / "index");
        const Decoded two = decode_all(files, 2, dir_ / "index");
        ASSERT_FALSE(one.frames.empty());
        ASSERT_EQ(two.frames.size(), one.frames.size());
        for (std::size_t n = 0; n < one.frames.size(); ++n)
            EXPECT_TRUE(two.frames[n] == one.frames[n]) << n;
        EXPECT_TRUE(two.given_up);
    }
}

// A host's log handler that answers the watch first (as the encoder program's does) keeps
// threaded reading exact and threaded, and is handed none of the watch's own messages.
TEST_F(FfmsSourceTest, AHostsHandlerThatAnswersTheWatchKeepsTheThreads) {
    const std::vector<std::string> files = {material("pal_count.m2v").string()};
    const Decoded one = decode_all(files, 1, dir_ / "index");
    static std::atomic<int> watch_messages{0};
    static std::atomic<int> host_messages{0};
    static const auto host = [](void* object, int level, const char* format, va_list args) {
        if (answer_decoder_watch(object, level, format, args, &host_messages)) return;
        ++host_messages;
        if (format != nullptr && std::strstr(format, "qv decoder watch") != nullptr)
            ++watch_messages;
    };
    av_log_set_callback(host);
    const Decoded three = decode_all(files, 3, dir_ / "index");
    ASSERT_EQ(three.frames.size(), one.frames.size());
    for (std::size_t n = 0; n < one.frames.size(); ++n)
        EXPECT_TRUE(three.frames[n] == one.frames[n]) << n;
    EXPECT_FALSE(three.given_up);
    EXPECT_GT(three.threaded_frames, 10);
    EXPECT_EQ(watch_messages, 0);
    const int before = host_messages;
    av_log(nullptr, AV_LOG_ERROR, "still the host's\n");
    EXPECT_EQ(host_messages, before + 1);
}

// A log handler the host program installs after the first open is kept: the watch on the
// threaded decoder no longer answers, so threaded reading is given up and the frames stay those
// of one thread. (Defined last: the watch stays gone in this process.)
TEST_F(FfmsSourceTest, AHostsOwnLogHandlerIsKept)
{
    const std::vector<std::string> files = {material("pal_count.m2v").string()};
    const Decoded one = decode_all(files, 1, dir_ / "index");
    EXPECT_FALSE(decode_all(files, 3, dir_ / "index").given_up);
    static std::atomic<int> messages{0};
    av_log_set_callback([](void*, int, const char*, va_list) { ++messages; });
    const Decoded three = decode_all(files, 3, dir_ / "index");
    ASSERT_EQ(three.frames.size(), one.frames.size());
    for (std::size_t n = 0; n < one.frames.size(); ++n)
        EXPECT_TRUE(three.frames[n] == one.frames[n]) << n;
    EXPECT_TRUE(three.given_up);
    const int before = messages;
    av_log(nullptr, AV_LOG_ERROR, "still the host's\n");
    EXPECT_EQ(messages, before + 1);
    av_log_set_callback(av_log_default_callback);
}

// A file cut short while it is read no longer holds the frames its index knows: every later
// request fails with the reason, never a picture decoded earlier. A file removed meanwhile is
// still the one indexed and reads on.
TEST_F(FfmsSourceTest, AFileCutShortWhileReadGivesErrorsNotOldPictures) {
    const struct {
        const char* what;
        int threads;
        bool packed;
        bool remove;  // remove the file instead of cutting it
    } cases[] = {
        {"one thread, planes", 1, false, false},
        {"one thread, packed", 1, true, false},
        {"threads, planes", 2, false, false},
        {"threads, packed", 2, true, false},
        {"removed", 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir_.path() / "cut.m2v";
        std::filesystem::copy_file(material("pal_count.m2v"), file,
                                   std::filesystem::copy_options::overwrite_existing);
        OpenOptions options;
        options.cache_dir = dir_.path() / "index";
        options.mpeg_only = true;
        options.threads = c.threads;
        std::string error;
        auto source = FfmsSource::open({file.string()}, options, error);
        ASSERT_TRUE(source) << error;
        const int frames = source->frame_count();
        ASSERT_GT(frames, 20);
        const auto read = [&](int n) {
            FramePlanes planes;
            return c.packed ? source->frame_packed(n, error) != nullptr
                            : source->frame_planes(n, planes, error);
        };
        for (int n = 0; n < 5; ++n) ASSERT_TRUE(read(n)) << n << ": " << error;
        if (c.remove) {
            std::filesystem::remove(file);
        } else {
            std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3);
        }
        for (int n = 5; n < frames; ++n) {
            error.clear();
            if (c.remove) {
                EXPECT_TRUE(read(n)) << n << ": " << error;
            } else {
                EXPECT_FALSE(read(n)) << n;
                EXPECT_NE(error.find("cut short"), std::string::npos) << n << ": " << error;
            }
        }
        // Going back does not help either.
        if (!c.remove) {
            EXPECT_FALSE(read(0));
        }
    }
}

TEST(DecodingThreads, FollowTheCoresAndTheCap)
{
    ::unsetenv("QV_THREADS");
    const int cores = decoding_threads(0);
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, 16);
    EXPECT_EQ(decoding_threads(3), 3);
    EXPECT_EQ(decoding_threads(100), 16);
    const std::vector<std::pair<std::string, int>> caps = {
        {"1", 1}, {"2", std::min(cores, 2)}, {"0", cores}, {"-3", cores}, {"abc", cores},
        {"2x", cores}, {"", cores}, {"99999999999999999999", cores}};
    for (const auto& [cap, expected] : caps) {
        ScopedEnv env("QV_THREADS", cap);
        EXPECT_EQ(decoding_threads(0), expected) << cap;
    }
    ScopedEnv env("QV_THREADS", "2");
    EXPECT_EQ(decoding_threads(5), 2);
}

}  // namespace
