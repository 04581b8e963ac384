// The decoder library as the program uses it: loaded with dlopen from the program directory,
// bound by name, opening hand-written index projects over streams made by ffmpeg.
#include "decoder_test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <thread>

using namespace qv::decoder_test;

namespace {

// The record returned by openMPEG2Source, read straight from the library's memory, so its field
// order and sizes must match the library's. It holds the picture size, the rate as num/den, the
// frame count and a colour format code.
struct Record {
    std::int32_t width;
    std::int32_t height;
    std::int32_t rate_num;
    std::int32_t rate_den;
    std::int32_t frame_count;
    std::int32_t colour_format;
};
using OpenFn = Record* (*)(const char*);
using GetFn = unsigned char* (*)(int);
using CloseFn = void (*)();
using PlanesFn = int (*)(int, const unsigned char* [3], int[3]);

// Five copies of the library are installed in the program folder, and each must open every project
// version in VERSIONS.
const std::vector<std::string> LIBRARY_NAMES = {"DGDecode06.dll", "DGDecode10.dll",
                                                "DGDecode11.dll", "DGDecode12.dll",
                                                "DGDecode13.dll"};
const std::vector<int> VERSIONS = {6, 10, 11, 12, 13};
// The colour format code that every open in these tests must report.
constexpr std::int32_t YV12 = static_cast<std::int32_t>(0xA0000008u);

std::filesystem::path library_path(const std::string& name)
{
    // QV_PROGRAM_DIR is set when the tests are built; libraries are looked up in its DGDecode
    // subfolder.
    return std::filesystem::path(QV_PROGRAM_DIR) / "DGDecode" / name;
}

// Loads one library copy. RTLD_NOW resolves every symbol at load time, so an unresolved dependency
// makes dlopen fail. RTLD_LOCAL keeps the symbols private, so two copies can be loaded side by
// side. An entry point that is not found stays null. complete() needs three of them, and
// getFramePlanes is optional. The class owns its handle, so copying is disabled.
class Library {
public:
    explicit Library(const std::filesystem::path& path)
        : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ != nullptr) {
            open = reinterpret_cast<OpenFn>(::dlsym(handle_, "openMPEG2Source"));
            get_frame = reinterpret_cast<GetFn>(::dlsym(handle_, "getFrame"));
            close = reinterpret_cast<CloseFn>(::dlsym(handle_, "closeVideo"));
            planes = reinterpret_cast<PlanesFn>(::dlsym(handle_, "getFramePlanes"));
        }
    }
    ~Library()
    {
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool complete() const { return handle_ != nullptr && open && get_frame && close; }

    // Frame n packed, through getFrame, or with `through_planes` through getFramePlanes (packed
    // here from the library's planes, of the size the last open reported).
    unsigned char* get(int n) {
        // Returns the library's own buffer, which stays valid only until the library's next call.
        if (!through_planes) return get_frame(n);
        const unsigned char* data[3] = {};
        int pitch[3] = {};
        // A null entry point or a return of 0 means no frame, reported as null just like getFrame.
        if (planes == nullptr || planes(n, data, pitch) == 0) return nullptr;
        packed_.clear();
        // Copies the luma plane at full size and two chroma planes at half width and half height.
        // Each row is w bytes, and the pitch padding is skipped. For 720x576 that is 414720 + 2 ×
        // 103680 = 622080 bytes.
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 ? width : width / 2;
            const int h = p == 0 ? height : height / 2;
            for (int row = 0; row < h; ++row)
                packed_.insert(packed_.end(), data[p] + static_cast<std::ptrdiff_t>(row) * pitch[p],
                               data[p] + static_cast<std::ptrdiff_t>(row) * pitch[p] + w);
        }
        // The pointer stays valid until the next get() through planes refills packed_.
        return packed_.data();
    }
    // Opens a project, remembering its picture size for get().
    Record* open_project(const char* path) {
        Record* r = open(path);
        // A failed open sets the size to 0, so a later get() through planes packs nothing from the
        // last project.
        width = r != nullptr ? r->width : 0;
        height = r != nullptr ? r->height : 0;
        return r;
    }

    OpenFn open = nullptr;
    GetFn get_frame = nullptr;
    CloseFn close = nullptr;
    PlanesFn planes = nullptr;
    bool through_planes = false;
    int width = 0;
    int height = 0;

private:
    void* handle_;
    std::vector<unsigned char> packed_;
};

std::set<std::string> exported_symbols(const std::filesystem::path& library)
{
    // Runs nm on the library and keeps the last blank-separated word of each output line as a
    // symbol name. If the pipe cannot be opened, the result is an empty set.
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library.string() + "'";
    // pclose is tied to the pointer, so the pipe closes on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        // The line end and trailing blanks are removed before the last blank is searched for, so
        // the name is the final field.
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        const auto blank = text.rfind(' ');
        names.insert(blank == std::string::npos ? text : text.substr(blank + 1));
    }
    return names;
}

// A test stream: name selects both the .m2v stream and its .yuv reference decode. The other fields
// are the properties an open must report.
struct Stream {
    std::string name;
    int width;
    int height;
    int rate_num;
    int rate_den;
    int frames;
};
const Stream PAL{"pal_count", 720, 576, 25, 1, 40};
const Stream PAL_TAIL{"pal_tail", 720, 576, 25, 1, 20};
const Stream NTSC{"ntsc_cut", 720, 480, 30000, 1001, 30};
const Stream PAL_422{"pal_422", 720, 576, 25, 1, 12};

std::string stream_path(const Stream& s) { return material(s.name + ".m2v").string(); }

Reference reference(const Stream& s)
{
    return Reference(material(s.name + ".yuv"), s.width, s.height);
}

// A temporary folder, XDG_CACHE_HOME pointed into it so index cache files stay inside, and one
// loaded copy of the library. Members are built in declaration order, so dir_ exists before cache_
// reads its path.
class DecoderLibraryTest : public ::testing::Test {
protected:
    std::string project(int version, const std::vector<std::string>& files)
    {
        return project_with_text(project_text(version, files));
    }
    std::string project_with_text(const std::string& text)
    {
        // projects_ counts up so that every project gets its own file, project1.d2v, project2.d2v
        // and so on.
        const auto path = dir_ / ("project" + std::to_string(++projects_) + ".d2v");
        write_file(path, text);
        return path.string();
    }

    TempDir dir_;
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    Library lib_{library_path("DGDecode10.dll")};
    int projects_ = 0;
};

// Frame access with one decoding thread, with one per core (reading straight through is
// threaded then), and with one per core through getFramePlanes (the decoder's own pictures, not
// packed): every frame must be the same each way.
struct FrameAccess {
    const char* name;
    // An empty value leaves the number of threads to the library; the existing comment above calls
    // that one per core.
    const char* threads;  // QV_THREADS
    bool through_planes;
};
void PrintTo(const FrameAccess& access, std::ostream* os) { *os << access.name; }
class DecoderLibraryFrames : public DecoderLibraryTest,
                             public ::testing::WithParamInterface<FrameAccess> {
protected:
    // Only the planes variant sets through_planes; the thread count reaches the library through
    // the environment.
    DecoderLibraryFrames() { lib_.through_planes = GetParam().through_planes; }
    ScopedEnv threads_{"QV_THREADS", GetParam().threads};
};
// The third argument names each instance after FrameAccess::name, so failures read as One, PerCore
// or PerCorePlanes.
INSTANTIATE_TEST_SUITE_P(Threads, DecoderLibraryFrames,
                         ::testing::Values(FrameAccess{"One", "1", false},
                                           FrameAccess{"PerCore", "", false},
                                           FrameAccess{"PerCorePlanes", "", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DecoderLibraryTest, ExportsExactlyTheEntryPoints)
{
    // Each of the five copies must export exactly these nine names and nothing more.
    const std::set<std::string> three = {
        "closeVideo",          "getFrame",        "getFramePlanes",    "openMPEG2Source",
        "setProgressCallback", "openFrameReader", "readerFramePlanes", "closeFrameReader",
        "readerStartFrame"};
    for (const auto& name : LIBRARY_NAMES)
        EXPECT_EQ(exported_symbols(library_path(name)), three) << name;
    EXPECT_EQ(exported_symbols(QV_DECODER_BROKEN_LIBRARY),
              (std::set<std::string>{"getFrame", "openMPEG2Source"}));

    Library broken(QV_DECODER_BROKEN_LIBRARY);
    EXPECT_FALSE(broken.complete());
    ASSERT_NE(broken.open, nullptr);
    ASSERT_NE(broken.get_frame, nullptr);
    EXPECT_EQ(broken.close, nullptr);
    // The broken library lacks closeVideo, but what it does export still works: it opens a
    // project.
    EXPECT_NE(broken.open(project(10, {stream_path(PAL)}).c_str()), nullptr);
}

TEST_F(DecoderLibraryTest, EveryLibraryCopyOpensEveryVersionWithItsProperties)
{
    for (const auto& name : LIBRARY_NAMES) {
        Library lib(library_path(name));
        ASSERT_TRUE(lib.complete()) << name << ": " << ::dlerror();
        for (int version : VERSIONS) {
            for (const Stream& s : {PAL, NTSC}) {
                SCOPED_TRACE(name + " version " + std::to_string(version) + " " + s.name);
                const Record* r = lib.open_project(project(version, {stream_path(s)}).c_str());
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->width, s.width);
                EXPECT_EQ(r->height, s.height);
                EXPECT_EQ(r->rate_num, s.rate_num);
                EXPECT_EQ(r->rate_den, s.rate_den);
                EXPECT_EQ(r->frame_count, s.frames);
                EXPECT_EQ(r->colour_format, YV12);
                EXPECT_NE(lib.get(0), nullptr);
                // After closeVideo no project is open, and getFrame returns null.
                lib.close();
                EXPECT_EQ(lib.get(0), nullptr);
            }
        }
    }
}

// Reading a stream that opens with an open GOP (threads would number its frames one off) gives
// the frames of one thread, also while another copy of the library is loaded and used, and after
// that copy was unloaded again.
TEST_F(DecoderLibraryTest, ThreadedReadingStaysExactBesideAnotherCopyOfTheLibrary)
{
    ASSERT_TRUE(lib_.complete());
    // The stream is cut to start at its second sequence header, and the test stops if no such
    // header is found.
    const std::string open_gop = from_second_sequence_header(read_file(stream_path(PAL)));
    ASSERT_FALSE(open_gop.empty());
    write_file(dir_ / "open_start.m2v", open_gop);
    const std::string open_start = project(10, {(dir_ / "open_start.m2v").string()});

    std::vector<std::string> one;
    {
        // QV_THREADS is 1 only inside this block, so the reference frames come from one thread.
        // read_through then runs with the environment the fixture set.
        ScopedEnv threads("QV_THREADS", "1");
        const Record* r = lib_.open_project(open_start.c_str());
        ASSERT_NE(r, nullptr);
        for (int n = 0; n < r->frame_count; ++n)
            one.emplace_back(reinterpret_cast<const char*>(lib_.get(n)), 720 * 576 * 3 / 2);
    }
    const auto read_through = [&] {
        const Record* r = lib_.open_project(open_start.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(static_cast<std::size_t>(r->frame_count), one.size());
        for (int n = 0; n < r->frame_count; ++n) {
            const unsigned char* frame = lib_.get(n);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(std::memcmp(frame, one[static_cast<std::size_t>(n)].data(), one[0].size()), 0) << n;
        }
    };
    // The second copy opens a version 12 project and decodes every frame before the first
    // read_through. The read is repeated after that copy has been closed and unloaded.
    auto other = std::make_unique<Library>(library_path("DGDecode12.dll"));
    ASSERT_TRUE(other->complete());
    ASSERT_NE(other->open(project(12, {stream_path(PAL)}).c_str()), nullptr);
    for (int n = 0; n < PAL.frames; ++n)
        ASSERT_NE(other->get(n), nullptr);
    read_through();
    other->close();
    other.reset();
    read_through();
}

// The optional reader entry points of the loaded DGDecode10.dll.
struct ReaderEntryPoints {
    using OpenReaderFn = void* (*)();
    using ReaderPlanesFn = int (*)(void*, int, const unsigned char* [3], int[3]);
    using CloseReaderFn = void (*)(void*);
    using StartFrameFn = int (*)(void*, int);
    // Entry points that are not found stay null, and complete() then reports false.
    OpenReaderFn open = nullptr;
    ReaderPlanesFn planes = nullptr;
    CloseReaderFn close = nullptr;
    StartFrameFn start_frame = nullptr;

    ReaderEntryPoints() {
        // RTLD_NOLOAD returns a handle only if the library is already loaded, here by the
        // fixture's lib_. The dlclose below drops only that extra reference, so the pointers stay
        // valid while lib_ lives.
        void* handle = ::dlopen(library_path("DGDecode10.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return;
        open = reinterpret_cast<OpenReaderFn>(::dlsym(handle, "openFrameReader"));
        planes = reinterpret_cast<ReaderPlanesFn>(::dlsym(handle, "readerFramePlanes"));
        close = reinterpret_cast<CloseReaderFn>(::dlsym(handle, "closeFrameReader"));
        start_frame = reinterpret_cast<StartFrameFn>(::dlsym(handle, "readerStartFrame"));
        ::dlclose(handle);
    }
    bool complete() const { return open && planes && close && start_frame; }

    // Frame n of a 720x576 project from a reader, packed; empty when it gives none.
    std::string packed(void* reader, int n) const {
        const unsigned char* data[3] = {};
        int pitch[3] = {};
        std::string out;
        // A return of 0 means the reader gave no frame, and the caller sees an empty string.
        if (planes(reader, n, data, pitch) == 0) return out;
        // 576 luma rows of 720 bytes, then 288 rows of 360 bytes for each of the two chroma
        // planes, skipping the pitch padding.
        for (int p = 0; p < 3; ++p)
            for (int row = 0; row < (p == 0 ? 576 : 288); ++row)
                out.append(reinterpret_cast<const char*>(data[p]) +
                               static_cast<std::ptrdiff_t>(row) * pitch[p],
                           p == 0 ? 720 : 360);
        return out;
    }
};

// Readers of their own, on threads of their own, give the frames getFrame gives while the
// project is read as before; a reader outlives a close of the project; with no project there is
// no reader, and closing none is harmless.
TEST_F(DecoderLibraryTest, ReadersOnOtherThreadsGiveTheProjectsFrames) {
    const ReaderEntryPoints entry;
    ASSERT_TRUE(entry.complete());
    const auto open_reader = entry.open;
    const auto close_reader = entry.close;
    // Closing first means no project is open, so a reader cannot be opened and closing a null
    // reader must not fail.
    lib_.close();
    EXPECT_EQ(open_reader(), nullptr);
    close_reader(nullptr);

    // Two files make a 60-frame project, so the readers cross the join between them.
    const Record* r =
        lib_.open_project(project(10, {stream_path(PAL), stream_path(PAL_TAIL)}).c_str());
    ASSERT_NE(r, nullptr);
    const int count = r->frame_count;
    std::vector<std::string> one;
    for (int n = 0; n < count; ++n)
        one.emplace_back(reinterpret_cast<const char*>(lib_.get(n)), 720 * 576 * 3 / 2);
    // Two readers from the first frame and from the middle on, while the project jumps about.
    std::vector<void*> readers = {open_reader(), open_reader()};
    ASSERT_TRUE(readers[0] && readers[1]);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            // Reader 0 reads from frame 0 and reader 1 from count / 2, both to the end. Any
            // mismatch is counted in an atomic, since both threads add to it.
            for (int n = k * count / 2; n < count; ++n)
                if (entry.packed(readers[static_cast<std::size_t>(k)], n) !=
                    one[static_cast<std::size_t>(n)])
                    ++wrong;
        });
    // Meanwhile the main thread jumps about the same project through getFrame and checks each
    // frame against the single-threaded read.
    for (int n : {count - 1, 0, 17, 3})
        EXPECT_EQ(std::memcmp(lib_.get(n), one[static_cast<std::size_t>(n)].data(), one[0].size()),
                  0)
            << n;
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    // Frame numbers out of range are clamped, as getFrame clamps them.
    EXPECT_EQ(entry.packed(readers[0], count + 5), one.back());
    lib_.close();
    // The project is closed by now, but the reader still gives frame 2 as before.
    EXPECT_EQ(entry.packed(readers[1], 2), one[2]);
    for (void* reader : readers) close_reader(reader);
}

// A reader tells where it begins decoding for a frame: at a start point no later than the frame
// when it starts again (and a start point is its own start), at the frame after its last when
// it reads on; what it then gives from there on is the project's frames all the same.
TEST_F(DecoderLibraryTest, AReaderTellsWhereItBeginsDecoding) {
    const ReaderEntryPoints entry;
    ASSERT_TRUE(entry.complete());
    const auto start_frame = entry.start_frame;
    // With no reader, start_frame returns the frame number it was given.
    EXPECT_EQ(start_frame(nullptr, 7), 7);

    const Record* r = lib_.open_project(project(10, {stream_path(PAL)}).c_str());
    ASSERT_NE(r, nullptr);
    const int count = r->frame_count;
    ASSERT_GE(count, 40);
    const auto same_as_project = [&](void* reader, int n) {
        const std::string ours = entry.packed(reader, n);
        return !ours.empty() &&
               ours == std::string(reinterpret_cast<const char*>(lib_.get(n)), ours.size());
    };
    for (const int n : {1, 16, 29, count / 2, count - 1}) {
        void* reader = entry.open();
        ASSERT_NE(reader, nullptr);
        // Each reader is new, so it must restart at a start point no later than n.
        const int start = start_frame(reader, n);
        EXPECT_LE(start, n) << n;
        // The start must lie within 30 frames before n.
        EXPECT_GE(start, n - 2 * 15) << n;  // within the GOPs before it
        EXPECT_EQ(start_frame(reader, start), start) << n;
        // Reading on one frame at a time from the start point means each next frame begins at
        // itself.
        for (int m = start; m <= n; ++m) {
            EXPECT_TRUE(same_as_project(reader, m)) << n << " from " << start << ": " << m;
            if (m < count - 1) {
                EXPECT_EQ(start_frame(reader, m + 1), m + 1) << "reads on";
            }
        }
        // A frame number past the end is returned as given.
        EXPECT_EQ(start_frame(reader, count + 3), count + 3) << "out of range";
        entry.close(reader);
    }
}

TEST_F(DecoderLibraryTest, ProjectLineVariantsAreRead)
{
    ASSERT_TRUE(lib_.complete());
    const std::string pal = stream_path(PAL);
    // A project is a header line ending in the version, a line starting with the file count, and
    // one line per file. Version 6 file lines carry a field before the path, and the cases vary
    // the blanks, the line ends and the final line end.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"header ending in blank and 6", "Old Project  6\n1\n7 " + pal + "\n"},
        {"CR LF line ends and trailing blanks", "QVTestIndexProject11  \r\n1\r\n" + pal + "   \r\n"},
        {"version 6 line opening with blanks", "P06\n1\n   " + pal + "\n"},
        {"version 6 field and several blanks", "P06\n1\nabc    " + pal + "\n"},
        {"version 12 line with leading blanks", "P12\n1 files follow\n  " + pal + "\n"},
        {"no line end after the last line", "P13\n1\n" + pal},
    };
    for (const auto& [what, text] : cases) {
        const Record* r = lib_.open_project(project_with_text(text).c_str());
        ASSERT_NE(r, nullptr) << what;
        EXPECT_EQ(r->frame_count, PAL.frames) << what;
    }
}

TEST_F(DecoderLibraryTest, RelativeSourcePathsAreFoundBesideTheProject)
{
    ASSERT_TRUE(lib_.complete());
    std::filesystem::copy_file(stream_path(PAL_TAIL), dir_ / "part.m2v");
    // The relative name is resolved in the project's own folder, dir_, not in the working
    // directory.
    const Record* r = lib_.open_project(project(11, {"part.m2v"}).c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count, PAL_TAIL.frames);
}

TEST_P(DecoderLibraryFrames, FramesMatchTheReferenceDecode)
{
    ASSERT_TRUE(lib_.complete());
    // Each pair gives a stream and the largest mean absolute difference allowed against its
    // reference. The 4:2:2 stream is allowed 2.0.
    const std::vector<std::pair<Stream, double>> streams = {{PAL, 0.5}, {NTSC, 0.5}, {PAL_422, 2.0}};
    for (const auto& [s, tolerance] : streams) {
        SCOPED_TRACE(s.name);
        const Reference ref = reference(s);
        const Record* r = lib_.open_project(project(12, {stream_path(s)}).c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->frame_count, ref.frame_count());
        for (int n = 0; n < r->frame_count; ++n) {
            const unsigned char* frame = lib_.get(n);
            ASSERT_NE(frame, nullptr) << n;
            EXPECT_LE(mean_abs_diff(frame, ref.frame(n), ref.frame_bytes()), tolerance) << n;
        }
    }
}

TEST_P(DecoderLibraryFrames, EachFrameIsItsOwnAndNotANeighbour)
{
    ASSERT_TRUE(lib_.complete());
    const Reference ref = reference(PAL);
    const Record* r = lib_.open_project(project(10, {stream_path(PAL)}).c_str());
    ASSERT_NE(r, nullptr);
    for (int n = 0; n < r->frame_count; ++n) {
        const unsigned char* frame = lib_.get(n);
        ASSERT_NE(frame, nullptr);
        const double own = mean_abs_diff(frame, ref.frame(n), ref.frame_bytes());
        for (int other : {n - 1, n + 1}) {
            if (other >= 0 && other < r->frame_count) {
                // A frame must be at least 0.2 further from each neighbour's reference than from
                // its own, so an off-by-one frame number fails.
                EXPECT_GT(mean_abs_diff(frame, ref.frame(other), ref.frame_bytes()), own + 0.2)
                    << "frame " << n << " looks like frame " << other;
            }
        }
    }
}

TEST_P(DecoderLibraryFrames, SeveralSourceFilesPlayAsOneSequence)
{
    ASSERT_TRUE(lib_.complete());
    Reference joined = reference(PAL);
    // The joined reference holds frames 0 to 39 from PAL and 40 to 59 from PAL_TAIL, matching the
    // project's numbering.
    joined.append(reference(PAL_TAIL));
    for (int version : {6, 13}) {
        SCOPED_TRACE(version);
        const Record* r =
            lib_.open_project(project(version, {stream_path(PAL), stream_path(PAL_TAIL)}).c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->width, 720);
        EXPECT_EQ(r->rate_num, 25);
        // 60 frames in all. The jumps below cross the join between frames 39 and 40 in both
        // directions before the in-order read.
        ASSERT_EQ(r->frame_count, PAL.frames + PAL_TAIL.frames);
        // Across the join both ways, then every frame in order.
        for (int n : {39, 40, 38, 41, 0, 59}) {
            const unsigned char* frame = lib_.get(n);
            ASSERT_NE(frame, nullptr);
            EXPECT_LE(mean_abs_diff(frame, joined.frame(n), joined.frame_bytes()), 0.5) << n;
        }
        for (int n = 0; n < r->frame_count; ++n) {
            const unsigned char* frame = lib_.get(n);
            ASSERT_NE(frame, nullptr);
            EXPECT_LE(mean_abs_diff(frame, joined.frame(n), joined.frame_bytes()), 0.5) << n;
        }
    }
    // The same file listed twice is counted twice.
    const Record* twice =
        lib_.open_project(project(11, {stream_path(PAL_TAIL), stream_path(PAL_TAIL)}).c_str());
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->frame_count, 2 * PAL_TAIL.frames);
}

TEST_P(DecoderLibraryFrames, LaterPartsOfAnotherSizeComeOutAtTheFirstSize)
{
    ASSERT_TRUE(lib_.complete());
    // The NTSC part is 720x480, while the record keeps the first part's 720x576. Every frame, from
    // either part, must still come back.
    const Record* r =
        lib_.open_project(project(10, {stream_path(PAL_TAIL), stream_path(NTSC)}).c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 720);
    EXPECT_EQ(r->height, 576);
    EXPECT_EQ(r->frame_count, PAL_TAIL.frames + NTSC.frames);
    for (int n : {0, 19, 20, 35, 49, 25, 2})
        EXPECT_NE(lib_.get(n), nullptr) << n;
}

TEST_P(DecoderLibraryFrames, RandomAccessEqualsSequentialDecoding)
{
    ASSERT_TRUE(lib_.complete());
    const Record* r =
        lib_.open_project(project(10, {stream_path(PAL), stream_path(PAL_TAIL)}).c_str());
    ASSERT_NE(r, nullptr);
    const int count = r->frame_count;
    const std::size_t bytes = 720 * 576 * 3 / 2;
    std::vector<std::string> sequential;
    for (int n = 0; n < count; ++n) {
        const unsigned char* frame = lib_.get(n);
        ASSERT_NE(frame, nullptr);
        sequential.emplace_back(reinterpret_cast<const char*>(frame), bytes);
    }
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // A fixed seed makes the shuffle the same on every run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    // Every third frame from the last one backwards. The frames around 14 to 16, 29 to 31 and 44
    // to 45 then come next to each other.
    for (int n = count - 1; n >= 0; n -= 3)  // backwards, across every GOP
        order.push_back(n);
    for (int n : {14, 15, 16, 13, 29, 30, 31, 45, 44})  // around GOP starts
        order.push_back(n);
    for (int n : order) {
        const unsigned char* frame = lib_.get(n);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(std::memcmp(frame, sequential[static_cast<std::size_t>(n)].data(), bytes), 0) << n;
    }
    // A jump from the start straight to each frame.
    for (int n = 0; n < count; ++n) {
        // Going back to frame 0 before each frame makes every read a jump forward from the start.
        ASSERT_NE(lib_.get(0), nullptr);
        const unsigned char* frame = lib_.get(n);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(std::memcmp(frame, sequential[static_cast<std::size_t>(n)].data(), bytes), 0) << n;
    }
}

TEST_P(DecoderLibraryFrames, SystemStreamsAreExactInAnyOrder)
{
    ASSERT_TRUE(lib_.complete());
    // A program stream whole, cut in two at a pack boundary as a DVD cuts its VOB files, and a
    // transport stream.
    const std::string vob = read_file(material("pal_vob.vob"));
    // Half the file, rounded down to a multiple of 2048; for a 1000000-byte file that is 499712.
    const std::size_t cut = vob.size() / 2 / 2048 * 2048;
    write_file(dir_ / "VTS_01_1.VOB", vob.substr(0, cut));
    write_file(dir_ / "VTS_01_2.VOB", vob.substr(cut));
    const std::vector<std::pair<std::string, std::vector<std::string>>> projects = {
        {"pal_vob", {material("pal_vob.vob").string()}},
        {"pal_vob", {(dir_ / "VTS_01_1.VOB").string(), (dir_ / "VTS_01_2.VOB").string()}},
        {"pal_ts", {material("pal_ts.mpegts").string()}}};
    for (const auto& [reference_name, files] : projects) {
        SCOPED_TRACE(files.front());
        // The two-file VOB project shares the whole VOB's reference, since together the two files
        // hold the same frames.
        const Reference ref(material(reference_name + ".yuv"), 720, 576);
        ASSERT_EQ(ref.frame_count(), 40);
        const Record* r = lib_.open_project(project(12, files).c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->width, 720);
        EXPECT_EQ(r->height, 576);
        EXPECT_EQ(r->rate_num, 25);
        EXPECT_EQ(r->rate_den, 1);
        ASSERT_EQ(r->frame_count, ref.frame_count());
        std::vector<int> order(static_cast<std::size_t>(r->frame_count));
        std::iota(order.begin(), order.end(), 0);
        std::vector<int> shuffled = order;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
        // Each frame in order, then all of them shuffled, then a few long jumps back and forth.
        order.insert(order.end(), shuffled.begin(), shuffled.end());
        order.insert(order.end(), {0, 39, 0, 14, 13, 0});
        for (int n : order) {
            const unsigned char* frame = lib_.get(n);
            ASSERT_NE(frame, nullptr) << n;
            EXPECT_LE(mean_abs_diff(frame, ref.frame(n), ref.frame_bytes()), 0.5) << n;
        }
    }
}

TEST_P(DecoderLibraryFrames, EveryFrameIsReachedExactlyWhateverTheGopStructure)
{
    ASSERT_TRUE(lib_.complete());
    for (const Stream& s : {Stream{"gop12_b3", 352, 240, 30000, 1001, 40},
                            Stream{"closed_gop", 352, 288, 25, 1, 40},
                            Stream{"no_b", 352, 288, 25, 1, 40}}) {
        SCOPED_TRACE(s.name);
        const Reference ref = reference(s);
        const Record* r = lib_.open_project(project(11, {stream_path(s)}).c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->frame_count, s.frames);
        EXPECT_EQ(r->rate_num, s.rate_num);
        EXPECT_EQ(r->rate_den, s.rate_den);
        // Straight from the start, straight back from the end, and single steps backwards.
        for (int from : {0, s.frames - 1}) {
            // For each n, the reader first goes to frame 0 and then to the last frame, so every
            // frame is reached from both ends.
            for (int n = 0; n < s.frames; ++n) {
                ASSERT_NE(lib_.get(from), nullptr);
                const unsigned char* frame = lib_.get(n);
                ASSERT_NE(frame, nullptr);
                EXPECT_LE(mean_abs_diff(frame, ref.frame(n), ref.frame_bytes()), 0.5)
                    << n << " from " << from;
            }
        }
        // Single steps backwards, from the last frame to the first.
        for (int n = s.frames - 1; n >= 0; --n)
            EXPECT_LE(mean_abs_diff(lib_.get(n), ref.frame(n), ref.frame_bytes()), 0.5) << n;
    }
}

TEST_P(DecoderLibraryFrames, FrameNumbersOutsideTheRangeAreClamped)
{
    ASSERT_TRUE(lib_.complete());
    // Before any project is opened, getFrame returns null.
    EXPECT_EQ(lib_.get(0), nullptr) << "no project open yet";
    const Record* r = lib_.open_project(project(12, {stream_path(NTSC)}).c_str());
    ASSERT_NE(r, nullptr);
    const std::size_t bytes = 720 * 480 * 3 / 2;
    const std::string first(reinterpret_cast<const char*>(lib_.get(0)), bytes);
    const std::string last(reinterpret_cast<const char*>(lib_.get(r->frame_count - 1)), bytes);
    // If the first and last frames were equal, the clamping checks below could not tell low
    // clamping from high.
    ASSERT_NE(first, last);
    for (int n : {-1, INT_MIN}) {
        const unsigned char* frame = lib_.get(n);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame), bytes), first) << n;
    }
    for (int n : {r->frame_count, r->frame_count + 1, INT_MAX}) {
        const unsigned char* frame = lib_.get(n);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame), bytes), last) << n;
    }
}

TEST_F(DecoderLibraryTest, BadInputIsRefusedWithoutHarm)
{
    ASSERT_TRUE(lib_.complete());
    const std::string pal_bytes = read_file(stream_path(PAL));
    const auto stream_file = [&](const std::string& name, const std::string& bytes) {
        write_file(dir_ / name, bytes);
        return (dir_ / name).string();
    };
    // Sequence header and extensions up to the first picture, then the end code: no frames.
    const std::string headers = pal_bytes.substr(0, pal_bytes.find(std::string("\0\0\1\0", 4)));
    // The headers are cut just before the first picture start code and followed by the end code,
    // which makes a valid stream with no frames.
    const std::string no_pictures = stream_file("headers_only.m2v", headers + std::string("\0\0\1\xB7", 4));

    // 4096 random bytes from a fixed seed, used as project text that cannot be parsed.
    std::string junk(4096, '\0');
    std::mt19937 random(3);
    for (auto& c : junk)
        c = static_cast<char>(random());

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"text as stream", project(10, {stream_file("text.m2v", "hello, not video\n")})},
        {"sound only", project(10, {material("tone.wav").string()})},
        {"MPEG-4 video", project(11, {material("clip_mpeg4.avi").string()})},
        {"empty stream", project(12, {stream_file("empty.m2v", "")})},
        {"stream cut in its header", project(13, {stream_file("cut10.m2v", pal_bytes.substr(0, 10))})},
        {"stream cut after 30 bytes", project(6, {stream_file("cut30.m2v", pal_bytes.substr(0, 30))})},
        {"stream without pictures", project(10, {no_pictures})},
        {"missing stream", project(10, {(dir_ / "absent.m2v").string()})},
        {"second stream missing", project(10, {stream_path(PAL), (dir_ / "absent.m2v").string()})},
        {"folder as stream", project(10, {dir_.path().string()})},
        {"missing project", (dir_ / "absent.d2v").string()},
        {"project is a folder", dir_.path().string()},
        {"empty project", project_with_text("")},
        {"binary junk", project_with_text(junk)},
        {"junk after a good header", project_with_text("P10\n1\n" + junk)},
        {"huge line", project_with_text(std::string(100000, 'a') + "10\n1\n" + stream_path(PAL) + "\n")},
        {"huge path line", project_with_text("P10\n1\n" + std::string(600, '/') + stream_path(PAL) + "\n")},
        {"header only", project_with_text("P10\n")},
        {"no file count", project_with_text("P10\nfiles\n" + stream_path(PAL) + "\n")},
        {"zero files", project_with_text("P10\n0\n" + stream_path(PAL) + "\n")},
        {"negative file count", project_with_text("P10\n-1\n" + stream_path(PAL) + "\n")},
        {"fewer lines than files", project_with_text("P10\n3\n" + stream_path(PAL) + "\n")},
        {"huge file count", project_with_text("P10\n99999999999999\n" + stream_path(PAL) + "\n")},
        {"header ending in letters", project_with_text("Project1x\n1\n" + stream_path(PAL) + "\n")},
        {"version 10 line in version 6 layout", project_with_text("P10\n1\n1 " + stream_path(PAL) + "\n")},
        {"version 6 line without field", project_with_text("P06\n1\n" + stream_path(PAL) + "\n")},
        {"empty file line", project_with_text("P11\n1\n   \n")},
    };
    // Each bad input must give a null record and leave no project open, so getFrame also returns
    // null.
    for (const auto& [what, path] : cases) {
        EXPECT_EQ(lib_.open_project(path.c_str()), nullptr) << what;
        EXPECT_EQ(lib_.get(0), nullptr) << what;
    }
    // Versions outside the five supported ones are refused, even with a good stream.
    for (int version : {0, 5, 7, 8, 9, 14, 16, 99})
        EXPECT_EQ(lib_.open_project(project(version, {stream_path(PAL)}).c_str()), nullptr)
            << version;
    EXPECT_EQ(lib_.open_project(nullptr), nullptr);
    EXPECT_EQ(lib_.open_project(""), nullptr);

    // A failed open also ends the project that was open before it.
    ASSERT_NE(lib_.open_project(project(10, {stream_path(PAL)}).c_str()), nullptr);
    // Opening a project that does not exist also closes the one opened just before.
    EXPECT_EQ(lib_.open_project((dir_ / "absent.d2v").c_str()), nullptr);
    EXPECT_EQ(lib_.get(0), nullptr);
    // And the library is still sound.
    const Record* r = lib_.open_project(project(10, {stream_path(PAL)}).c_str());
    // A good open after all the refusals shows the library still works.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count, PAL.frames);
}

TEST_P(DecoderLibraryFrames, TruncatedStreamGivesTheFramesItHolds)
{
    ASSERT_TRUE(lib_.complete());
    const std::string bytes = read_file(stream_path(PAL));
    const Reference ref = reference(PAL);
    // Cuts from 60 bytes up to 100 bytes short of the end.
    for (std::size_t cut : {std::size_t{60}, std::size_t{3000}, bytes.size() / 2, bytes.size() - 100}) {
        SCOPED_TRACE(cut);
        const auto file = dir_ / ("cut" + std::to_string(cut) + ".m2v");
        write_file(file, bytes.substr(0, cut));
        const Record* r = lib_.open_project(project(10, {file.string()}).c_str());
        if (r == nullptr)
            continue;  // refusing is fine; what it offers must be sound
        EXPECT_EQ(r->width, 720);
        EXPECT_LE(r->frame_count, PAL.frames);
        EXPECT_EQ(r->rate_num, 25);
        for (int n = 0; n < r->frame_count; ++n)
            (void)lib_.get(n);  // any frame may be damaged, none may crash
        // Frames well before the cut are the stream's own.
        for (int n = 0; n < r->frame_count / 2; ++n) {
            const unsigned char* frame = lib_.get(n);
            ASSERT_NE(frame, nullptr) << n;
            EXPECT_LE(mean_abs_diff(frame, ref.frame(n), ref.frame_bytes()), 0.5) << n;
        }
    }
}

TEST_F(DecoderLibraryTest, IndexCacheIsReusedAndRenewedWhenTheSourceChanges)
{
    ASSERT_TRUE(lib_.complete());
    // Cache files go to $XDG_CACHE_HOME/qvgui/index; the fixture points XDG_CACHE_HOME into dir_.
    const auto cache_dir = dir_ / "cache" / "qvgui" / "index";
    const auto source = dir_ / "movie.m2v";
    std::filesystem::copy_file(stream_path(PAL), source);
    const std::string proj = project(10, {source.string()});
    const Reference ref = reference(PAL);

    ASSERT_NE(lib_.open_project(proj.c_str()), nullptr);
    // The first open writes exactly one .ffindex entry.
    auto entries = files_with_extension(cache_dir, ".ffindex");
    ASSERT_EQ(entries.size(), 1u);
    const auto cache_file = entries.front();
    const auto written = std::filesystem::last_write_time(cache_file);
    const std::string content = read_file(cache_file);

    // Opened again: the cache entry is read, not written again.
    ASSERT_NE(lib_.open_project(proj.c_str()), nullptr);
    EXPECT_EQ(files_with_extension(cache_dir, ".ffindex").size(), 1u);
    // An unchanged write time shows that the second open read the entry and did not write it.
    EXPECT_EQ(std::filesystem::last_write_time(cache_file), written);

    // A damaged entry is ignored and written anew.
    write_file(cache_file, content.substr(0, content.size() / 2));
    // The entry was cut to half its size, and the open must still succeed and decode correctly.
    const Record* r = lib_.open_project(proj.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count, PAL.frames);
    EXPECT_LE(mean_abs_diff(lib_.get(5), ref.frame(5), ref.frame_bytes()), 0.5);
    // The rewritten entry equals the first one byte for byte.
    EXPECT_EQ(read_file(cache_file), content);

    // A changed source gets an index of its own: replace the stream by another one.
    std::filesystem::remove(source);
    // The project text stays the same, but the file behind the name changes, so the library must
    // notice and build a second entry.
    std::filesystem::copy_file(stream_path(PAL_TAIL), source);
    r = lib_.open_project(proj.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count, PAL_TAIL.frames);
    EXPECT_EQ(files_with_extension(cache_dir, ".ffindex").size(), 2u);
    const Reference tail = reference(PAL_TAIL);
    EXPECT_LE(mean_abs_diff(lib_.get(7), tail.frame(7), tail.frame_bytes()), 0.5);

    // No temporary files are left behind.
    for (const auto& entry : std::filesystem::directory_iterator(cache_dir))
        EXPECT_EQ(entry.path().extension(), ".ffindex") << entry.path();
}

TEST_F(DecoderLibraryTest, IndexCacheFallsBackToTheHomeFolder)
{
    ASSERT_TRUE(lib_.complete());
    ::unsetenv("XDG_CACHE_HOME");
    // With XDG_CACHE_HOME unset, the cache must go under $HOME/.cache/qvgui/index.
    ScopedEnv home("HOME", (dir_ / "home").string());
    ASSERT_NE(lib_.open_project(project(10, {stream_path(NTSC)}).c_str()), nullptr);
    EXPECT_EQ(files_with_extension(dir_ / "home" / ".cache" / "qvgui" / "index", ".ffindex").size(), 1u);
}

TEST_F(DecoderLibraryTest, UnwritableCacheStillDecodes)
{
    ASSERT_TRUE(lib_.complete());
    std::filesystem::create_directories(dir_ / "cache");
    // A file stands where the qvgui folder would be, so no cache can be written. The open and
    // decoding must still succeed.
    write_file(dir_ / "cache" / "qvgui", "a file where the folder should be");
    const Record* r = lib_.open_project(project(10, {stream_path(NTSC)}).c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_count, NTSC.frames);
    EXPECT_NE(lib_.get(3), nullptr);
}

}  // namespace

namespace {

// What the progress callback saw, and what it answers.
struct ProgressLog {
    // calls counts the callbacks, last_done and total keep the last values passed in, and answer
    // is what each call returns.
    int calls = 0;
    long long last_done = -1;
    long long total = 0;
    int answer = 1;
    // The context pointer is the ProgressLog given with the callback. A return of 0 asks the
    // library to cancel.
    static int step(void* context, long long done, long long total)
    {
        auto* log = static_cast<ProgressLog*>(context);
        ++log->calls;
        log->last_done = done;
        log->total = total;
        return log->answer;
    }
};

class DecoderProgressTest : public ::testing::Test {
protected:
    TempDir dir_;
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
};

}  // namespace

TEST_F(DecoderProgressTest, TheCopyOfAProgramStreamReportsProgressAndCancelsWhole)
{
    // Loaded on its own, because this fixture has no Library member.
    void* handle = ::dlopen(library_path("DGDecode10.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    using SetProgressFn = void (*)(int (*)(void*, long long, long long), void*);
    auto set_progress = reinterpret_cast<SetProgressFn>(::dlsym(handle, "setProgressCallback"));
    auto open = reinterpret_cast<OpenFn>(::dlsym(handle, "openMPEG2Source"));
    auto close = reinterpret_cast<CloseFn>(::dlsym(handle, "closeVideo"));
    ASSERT_TRUE(set_progress && open && close);
    const auto path = dir_.path() / "vob.d2v";
    write_file(path, project_text(10, {material("pal_vob.vob").string()}));
    const auto cache = dir_.path() / "cache" / "qvgui" / "index";
    const auto cache_files = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload makes a cache folder that does not exist give an empty list
        // instead of throwing.
        for (const auto& e : std::filesystem::directory_iterator(cache, ec))
            names.push_back(e.path().filename().string());
        return names;
    };

    // Cancelled: the open fails and nothing of the copy is left.
    ProgressLog cancel;
    // Every call answers 0, so the first report cancels.
    cancel.answer = 0;
    set_progress(&ProgressLog::step, &cancel);
    EXPECT_EQ(open(path.c_str()), nullptr);
    // Exactly one report came before the library gave up.
    EXPECT_EQ(cancel.calls, 1);
    // No name in the cache folder contains ".video.m2v".
    for (const auto& name : cache_files())
        EXPECT_EQ(name.find(".video.m2v"), std::string::npos) << name;

    // Let through: the open works, the copy is made, and its progress was told.
    ProgressLog go;
    set_progress(&ProgressLog::step, &go);
    const Record* record = open(path.c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->frame_count, 40);
    EXPECT_GE(go.calls, 1);
    // The total reported is the size of the source file, and the last done value lies above 0 and
    // at most at that total.
    EXPECT_EQ(go.total, static_cast<long long>(std::filesystem::file_size(material("pal_vob.vob"))));
    EXPECT_GT(go.last_done, 0);
    EXPECT_LE(go.last_done, go.total);
    const auto names = cache_files();
    // Exactly one file ending in ".video.m2v" is left in the cache.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".video.m2v"); }), 1);

    // Without a callback (null), nothing is called.
    set_progress(nullptr, nullptr);
    // closeVideo ends the open project before the handle is released.
    close();
    ::dlclose(handle);
}
