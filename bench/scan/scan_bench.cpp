// The scan's kernels and the whole scan beside their references, in one run.
//
//   PlaneSad/*           plane_sad over a 720 x 576 luma plane (bytes/s = plane bytes)
//   Memcpy720x576        memcpy of the same plane (the reference for PlaneSad)
//   FrameToBitmap/*      a 720 x 576 frame to the preview bitmap
//   SwscaleBgr24         libswscale yuv420p -> bgr24, one thread (the reference for FrameToBitmap)
//   DecoderSequential    getFrame(0..n-1) through the program's decoder binding
//   Scan/plain|prefetch  the whole scene-change scan of the same project, on one thread and with
//                        the frames decoded ahead on a second (see also scan_threads_bench.sh)
//   FfmpegScdet          ffmpeg -i stream -vf scdet -f null -  (default threading)
extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "preview/bitmap.h"
#include "preview/plane_sad.h"
#include "preview/scene_scan.h"
#include "sources/input_classification.h"
#include "sources/project_source.h"

namespace {

// Times the scene-change scan and its building blocks next to outside references. The kernel
// benchmarks share one FrameStore filled with random bytes; each takes its code path from the
// benchmark argument and skips paths the CPU lacks. The pipeline benchmarks share one Core, opened
// from the benchmark project by project_core on first use. With it they either decode every frame
// or run the full scan, three iterations each, timed by wall clock. FfmpegScdet runs an external
// ffmpeg over the stream and uses the project's frame count for its rate, so its frames/s lines up
// with the scan's.
constexpr int W = 720;
constexpr int H = 576;
// One luma plane is 720 × 576 = 414720 bytes; each chroma plane is LUMA / 4 = 103680.
constexpr int LUMA = W * H;

// Planes in a frame store, so alignment and size are those of the program.
struct Frames {
    std::unique_ptr<qv::FrameStore> store = qv::FrameStore::create();
    Frames() {
        // With a fixed seed, y and prev_y receive different random bytes, so the planes being
        // compared are not identical.
        std::mt19937 rng(3);
        for (int i = 0; i < LUMA; ++i) {
            store->y[i] = static_cast<uint8_t>(rng());
            store->prev_y[i] = static_cast<uint8_t>(rng());
        }
        for (int i = 0; i < LUMA / 4; ++i) {
            store->u[i] = static_cast<uint8_t>(rng());
            store->v[i] = static_cast<uint8_t>(rng());
        }
    }
};

Frames& frames() {
    // Built on first use and shared by every kernel benchmark.
    static Frames f;
    return f;
}

void PlaneSad(benchmark::State& state) {
    // The argument is a SadPath value; a path the running CPU does not support is skipped instead
    // of timed.
    const auto path = static_cast<qv::SadPath>(state.range(0));
    if (!qv::sad_path_available(path)) {
        state.SkipWithError("path not available");
        return;
    }
    qv::FrameStore& f = *frames().store;
    for (auto _ : state) benchmark::DoNotOptimize(qv::plane_sad(path, f.y, f.prev_y, LUMA, 2));
    // Bytes processed counts one luma plane per call, the same measure Memcpy720x576 uses, so the
    // two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LUMA);
}
BENCHMARK(PlaneSad)->Arg(static_cast<int>(qv::SadPath::avx2))->Arg(static_cast<int>(qv::SadPath::sse2))
    ->Arg(static_cast<int>(qv::SadPath::scalar))->ArgName("path(0=scalar,1=sse2,2=avx2)");

// The scan's fused form: compare and copy over the previous plane in one pass.
void PlaneSadAndCopy(benchmark::State& state) {
    qv::FrameStore& f = *frames().store;
    for (auto _ : state) benchmark::DoNotOptimize(qv::plane_sad_and_copy(f.y, f.prev_u, LUMA, 2));
    // Counted as one plane per call, like PlaneSad, so the fused pass and the plain comparison
    // report comparable rates.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LUMA);
}
BENCHMARK(PlaneSadAndCopy);

void Memcpy720x576(benchmark::State& state) {
    qv::FrameStore& f = *frames().store;
    for (auto _ : state) {
        std::memcpy(f.prev_u, f.y, LUMA);
        // ClobberMemory keeps the copy from being discarded as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LUMA);
}
BENCHMARK(Memcpy720x576);

void FrameToBitmap(benchmark::State& state) {
    const auto path = static_cast<qv::PixelPath>(state.range(0));
    if (!qv::pixel_path_available(path)) {
        state.SkipWithError("path not available");
        return;
    }
    qv::FrameStore& f = *frames().store;
    for (auto _ : state) {
        qv::frame_to_bitmap(path, f.y, f.u, f.v, W, H, f.bitmap);
        benchmark::ClobberMemory();
    }
    // kIsRate divides the iteration count by the elapsed time; each iteration converts one frame,
    // so this is frames per second.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(FrameToBitmap)->Arg(static_cast<int>(qv::PixelPath::avx512))->Arg(static_cast<int>(qv::PixelPath::avx2))
    ->Arg(static_cast<int>(qv::PixelPath::ssse3))->Arg(static_cast<int>(qv::PixelPath::sse2))
    ->Arg(static_cast<int>(qv::PixelPath::scalar))->ArgName("path(0=scalar,1=sse2,2=ssse3,3=avx2,4=avx512)");

void SwscaleBgr24(benchmark::State& state) {
    SwsContext* ctx = sws_alloc_context();
    // The options are set one at a time through AVOptions before sws_init_context. Source and
    // destination are both W x H, so nothing is scaled, and SWS_POINT with one thread leaves only
    // the colour conversion as work.
    av_opt_set_int(ctx, "srcw", W, 0);
    av_opt_set_int(ctx, "srch", H, 0);
    av_opt_set_int(ctx, "src_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(ctx, "dstw", W, 0);
    av_opt_set_int(ctx, "dsth", H, 0);
    av_opt_set_int(ctx, "dst_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(ctx, "sws_flags", SWS_POINT, 0);
    av_opt_set_int(ctx, "threads", 1, 0);
    // On failure the context is freed before the benchmark is skipped.
    if (sws_init_context(ctx, nullptr, nullptr) < 0) {
        state.SkipWithError("swscale context");
        sws_freeContext(ctx);
        return;
    }
    qv::FrameStore& f = *frames().store;
    const uint8_t* src[4] = {f.y, f.u, f.v, nullptr};
    // The source strides equal the plane widths, and the destination is a single interleaved plane
    // of three bytes per pixel.
    const int src_stride[4] = {W, W / 2, W / 2, 0};
    uint8_t* dst[4] = {f.bitmap + 54, nullptr, nullptr, nullptr};
    const int dst_stride[4] = {3 * W, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(ctx, src, src_stride, 0, H, dst, dst_stride);
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    sws_freeContext(ctx);
}
BENCHMARK(SwscaleBgr24);

// The benchmark project opened as the program opens it (classification, library, project).
qv::Core& project_core() {
    static std::unique_ptr<qv::Core> core = [] {
        ::setenv("XDG_CACHE_HOME", QV_BENCH_CACHE, 1);
        auto c = std::make_unique<qv::Core>();
        // The trailing slash is needed because decoder_dir is built by appending directly to
        // program_dir.
        c->env.program_dir = std::string(QV_PROGRAM_DIR) + "/";
        c->env.decoder_dir = c->env.program_dir + "DGDecode/";
        c->vector_level = 3;
        c->settings.input_path = QV_BENCH_PROJECT;
        c->settings.input_valid = true;
        qv::classify_input(*c);
        qv::open_project_source(*c);
        // A throw from this initialiser leaves the static uninitialised, so the next call tries
        // the whole open again.
        if (!c->settings.input_opened)
            throw std::runtime_error("cannot open the benchmark project: " + c->message.message_text());
        return c;
    }();
    return *core;
}

void DecoderSequential(benchmark::State& state) {
    qv::Core& core = project_core();
    qv::ProjectBinding& b = qv::project_binding(core);
    const int n = core.source.frame_count;
    // Each iteration decodes frames 0 to n−1 in order, which is why the rate below multiplies the
    // iterations by n.
    for (auto _ : state)
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(b.get_frame(i));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                    benchmark::Counter::kIsRate);
}
// The number of full passes is fixed at three, and UseRealTime reports wall-clock time instead of
// the main thread's CPU time.
BENCHMARK(DecoderSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Scan(benchmark::State& state) {
    qv::Core& core = project_core();
    // A nonzero argument turns prefetching on; options set before the loop apply to every scan in
    // it.
    qv::set_scan_options(core, qv::ScanOptions{state.range(0) != 0});
    const int n = core.source.frame_count;
    for (auto _ : state) {
        // Each iteration toggles the scan and then waits for it, so the timed span covers one scan
        // through to its end.
        qv::toggle_scene_scan(core);
        qv::wait_scene_scan(core);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                    benchmark::Counter::kIsRate);
    // Records the chapter count left by the last scan, so the results of the plain and prefetch
    // runs can be compared.
    state.counters["chapters"] = core.settings.chapter_count;
}
BENCHMARK(Scan)->Arg(0)->Arg(1)->ArgName("prefetch")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

void FfmpegScdet(benchmark::State& state) {
    // -nostdin stops ffmpeg from reading the terminal, -v error hides messages below errors, and
    // -f null - discards the output, leaving decoding and scdet as the work.
    const std::string command = std::string(QV_BENCH_FFMPEG) + " -nostdin -v error -i " +
                                QV_BENCH_STREAM + " -vf scdet -f null -";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    // Opens the project here if no earlier benchmark has already done so.
    const int n = project_core().source.frame_count;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(FfmpegScdet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
