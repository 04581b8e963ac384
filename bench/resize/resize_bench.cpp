// Time per frame of BicubicResize(720,576) of 1280x720 YV12 and LanczosResize(720,480) of
// 1920x1080 YV12: the frame server's resize passes (the code its resize functions run per
// frame) beside libswscale's scaler with the same kernel, as ffmpeg's -vf scale runs it with one
// thread. Both read the same picture and write into buffers made once.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <vector>

#include "companions/frameserver/resample.h"

namespace {

// Times two YV12 downscales per frame, once through the frame server's own resample code and once
// through libswscale with a matching kernel. Picture holds three padded planes; source fills one
// input picture with a gradient plus noise, and each benchmark resizes it into an output picture
// built before timing starts. frame_server builds one PlaneResizer for luma and one for the
// half-size chroma planes, then runs them plane by plane with a shared scratch vector. swscale
// instead runs a single context over all three planes. The kernels in bicubic() and lanczos() and
// the parameters passed to libswscale are set to the same filter shapes.
struct Picture {
    int width, height;
    int pitch[3];
    std::vector<uint8_t> plane[3];

    Picture(int w, int h) : width(w), height(h) {
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? w : w / 2;
            const int ph = p == 0 ? h : h / 2;
            // Rounds the plane width up to a multiple of 64 and adds 64: 1280 gives 1344, 640
            // gives 704, and 360 gives 448.
            pitch[p] = (pw + 63) / 64 * 64 + 64;  // as the frame server lays frames out
            // One row more than the plane height is allocated, and every byte, padding included,
            // starts at zero.
            plane[p].assign(static_cast<size_t>(pitch[p]) * static_cast<size_t>(ph + 1), 0);
        }
    }
    int plane_width(int p) const { return p == 0 ? width : width / 2; }
    int plane_height(int p) const { return p == 0 ? height : height / 2; }
};

// A picture with detail everywhere: smooth gradients plus noise.
Picture source(int w, int h) {
    Picture pic(w, h);
    std::mt19937 random(7);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < pic.plane_height(p); ++y)
            for (int x = 0; x < pic.plane_width(p); ++x)
                pic.plane[p][static_cast<size_t>(y) * pic.pitch[p] + x] =
                    static_cast<uint8_t>((x * 3 + y * 5 + static_cast<int>(random() % 32)) & 0xFF);
    return pic;
}

qvfs::PlaneResizer resizer(const qvfs::ResizeKernel& kernel, int in_w, int in_h, int out_w, int out_h) {
    qvfs::PlaneResizer r;
    // Each direction's pass is enabled only when that dimension changes; both programs are built
    // either way.
    r.vertical = in_h != out_h;
    r.horizontal = in_w != out_w;
    r.v = qvfs::make_resample_program(kernel, in_h, 0.0, in_h, out_h);
    r.h = qvfs::make_resample_program(kernel, in_w, 0.0, in_w, out_w);
    return r;
}

void frame_server(benchmark::State& state, qvfs::ResizeKernel kernel, int in_w, int in_h, int out_w, int out_h) {
    const Picture in = source(in_w, in_h);
    Picture out(out_w, out_h);
    const qvfs::PlaneResizer luma = resizer(kernel, in_w, in_h, out_w, out_h);
    // Chroma uses halved sizes on both sides: 640x360 to 360x288 in the bicubic case.
    const qvfs::PlaneResizer chroma = resizer(kernel, in_w / 2, in_h / 2, out_w / 2, out_h / 2);
    std::vector<uint8_t> scratch;
    for (auto _ : state) {
        // Plane 0 goes through the luma resizer and planes 1 and 2 through the chroma one; scratch
        // is reused across planes and iterations rather than being recreated.
        for (int p = 0; p < 3; ++p)
            (p == 0 ? luma : chroma)
                .run(in.plane[p].data(), in.pitch[p], in.plane_width(p), out.plane[p].data(), out.pitch[p],
                     out.plane_width(p), out.plane_height(p), scratch);
        benchmark::DoNotOptimize(out.plane[0].data());
        // Together these make the output writes count as observed, so the compiler cannot drop the
        // resize work.
        benchmark::ClobberMemory();
    }
}

void swscale(benchmark::State& state, int flags, double param0, double param1, int in_w, int in_h, int out_w,
             int out_h) {
    const Picture in = source(in_w, in_h);
    Picture out(out_w, out_h);
    // For SWS_BICUBIC the two parameters are the B and C values; for SWS_LANCZOS the first is the
    // filter width, which matches the 3 taps set in lanczos().
    const double params[2] = {param0, param1};
    SwsContext* ctx = sws_getContext(in_w, in_h, AV_PIX_FMT_YUV420P, out_w, out_h, AV_PIX_FMT_YUV420P, flags,
                                     nullptr, nullptr, params);
    // On failure the run is reported as skipped and returns before the timed loop.
    if (ctx == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const uint8_t* src[4] = {in.plane[0].data(), in.plane[1].data(), in.plane[2].data(), nullptr};
    // The padded pitches from Picture are passed, so both implementations read and write the same
    // memory layout; the fourth slot is unused for YUV420P.
    const int src_pitch[4] = {in.pitch[0], in.pitch[1], in.pitch[2], 0};
    uint8_t* dst[4] = {out.plane[0].data(), out.plane[1].data(), out.plane[2].data(), nullptr};
    const int dst_pitch[4] = {out.pitch[0], out.pitch[1], out.pitch[2], 0};
    for (auto _ : state) {
        // Each call converts the whole input height, rows 0 to in_h, as one slice.
        sws_scale(ctx, src, src_pitch, 0, in_h, dst, dst_pitch);
        benchmark::DoNotOptimize(out.plane[0].data());
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
}

qvfs::ResizeKernel bicubic() {
    qvfs::ResizeKernel k;
    k.shape = qvfs::ResizeKernel::Shape::bicubic;
    return k;  // b = c = 1/3, BicubicResize's defaults
}

qvfs::ResizeKernel lanczos() {
    qvfs::ResizeKernel k;
    k.shape = qvfs::ResizeKernel::Shape::lanczos;
    k.taps = 3;
    return k;
}

void BM_FrameServer_Bicubic_1280x720_to_720x576(benchmark::State& s) { frame_server(s, bicubic(), 1280, 720, 720, 576); }
void BM_Swscale_Bicubic_1280x720_to_720x576(benchmark::State& s) {
    swscale(s, SWS_BICUBIC, 1.0 / 3.0, 1.0 / 3.0, 1280, 720, 720, 576);
}
void BM_FrameServer_Lanczos_1920x1080_to_720x480(benchmark::State& s) { frame_server(s, lanczos(), 1920, 1080, 720, 480); }
void BM_Swscale_Lanczos_1920x1080_to_720x480(benchmark::State& s) {
    swscale(s, SWS_LANCZOS, 3.0, SWS_PARAM_DEFAULT, 1920, 1080, 720, 480);
}

}  // namespace

BENCHMARK(BM_FrameServer_Bicubic_1280x720_to_720x576)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale_Bicubic_1280x720_to_720x576)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameServer_Lanczos_1920x1080_to_720x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swscale_Lanczos_1920x1080_to_720x480)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
