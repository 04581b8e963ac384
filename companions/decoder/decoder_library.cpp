/*
 * Exposes C entry points that open a decoder project and serve its frames through one source
 * shared by the whole process. openMPEG2Source reads the project file, opens an FfmsSource over
 * its files and publishes the size, rate and frame count in a static record. getFrame and
 * getFramePlanes then read from that source under one mutex, and closeVideo drops it.
 * openFrameReader clones the open source into an independent reader, which the caller owns and
 * uses without the lock until closeFrameReader deletes it. A progress callback is used only if it
 * is set before openMPEG2Source runs.
 */
#include "companions/decoder/decoder_library.h"

#include "companions/decoder/ffms_source.h"
#include "companions/decoder/project_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The program calls from its window thread and from its scan worker, one at a time; the lock
// keeps a stray overlap from tearing the decoder state.
std::mutex g_lock;
// Null until an open succeeds; every open resets it first, so a failed open leaves no source
// behind.
std::unique_ptr<qv::ffms::FfmsSource> g_source;
// Callers receive a pointer to this static record, so its contents change on the next open or
// close.
QvProjectRecord g_record{};
QvProgressFn g_progress = nullptr;
void* g_progress_context = nullptr;

void report(const std::string& what)
{
    // Messages reach stderr only while QV_DECODER_LOG is set; otherwise callers see nothing but
    // the failure return.
    if (std::getenv("QV_DECODER_LOG") != nullptr)
        std::fprintf(stderr, "DGDecode: %s\n", what.c_str());
}

// Frame n of `source`, clamped to its frames, as three planes in the decoder's memory: 1, or 0.
int frame_planes(qv::ffms::FfmsSource& source, int n, const unsigned char* planes[3],
                 int pitches[3]) {
    if (planes == nullptr || pitches == nullptr) return 0;
    // Out-of-range requests are clamped: with 100 frames, n = 100 reads frame 99 and n = -3 reads
    // frame 0.
    n = std::clamp(n, 0, source.frame_count() - 1);
    std::string error;
    qv::ffms::FramePlanes frame;
    if (!source.frame_planes(n, frame, error)) {
        report(error);
        return 0;
    }
    for (int p = 0; p < 3; ++p) {
        planes[p] = frame.data[p];
        pitches[p] = frame.pitch[p];
    }
    return 1;
}

}  // namespace

extern "C" {

QvProjectRecord* openMPEG2Source(const char* project_path)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // The reset comes before the path check, so even a null or empty path closes the previous
    // source.
    g_source.reset();
    g_record = QvProjectRecord{};
    if (project_path == nullptr || project_path[0] == '\0')
        return nullptr;
    std::string error;
    qv::decoder::ProjectFile project;
    if (!qv::decoder::read_project_file(project_path, project, error)) {
        report(error);
        return nullptr;
    }
    qv::ffms::OpenOptions options;
    options.mpeg_only = true;
    options.copy_program_stream_video = true;
    if (g_progress != nullptr) {
        const QvProgressFn progress = g_progress;
        void* context = g_progress_context;
        // Callback and context are captured by value, so a later setProgressCallback does not
        // affect an open already running; the lambda returns true when the callback returns
        // nonzero.
        options.progress = [progress, context](std::uint64_t done, std::uint64_t total) {
            return progress(context, static_cast<long long>(done), static_cast<long long>(total)) != 0;
        };
    }
    auto source = qv::ffms::FfmsSource::open(project.files, options, error);
    if (!source) {
        report(error);
        return nullptr;
    }
    g_record.width = source->width();
    g_record.height = source->height();
    g_record.rate_num = source->rate_num();
    g_record.rate_den = source->rate_den();
    g_record.frame_count = source->frame_count();
    g_record.colour_format = qv::decoder::COLOUR_FORMAT_YV12;
    g_source = std::move(source);
    return &g_record;
}

void setProgressCallback(QvProgressFn progress, void* context)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_progress = progress;
    g_progress_context = context;
}

unsigned char* getFrame(int n)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_source)
        return nullptr;
    // The program may ask for one past the last frame (a chapter at the very end).
    n = std::clamp(n, 0, g_source->frame_count() - 1);
    std::string error;
    const std::uint8_t* frame = g_source->frame_packed(n, error);
    if (frame == nullptr)
        report(error);
    // Hands back the decoder's own buffer, or null when the frame could not be produced.
    return const_cast<unsigned char*>(frame);
}

int getFramePlanes(int n, const unsigned char* planes[3], int pitches[3]) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_source) return 0;
    return frame_planes(*g_source, n, planes, pitches);
}

void* openFrameReader(void) {
    std::unique_ptr<qv::ffms::FfmsSource> reader;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_source) return nullptr;
        std::string error;
        // sibling is called while the lock is held because it reads g_source; the reader it
        // returns is not covered by the lock.
        reader = g_source->sibling(error);
        if (!reader) {
            report(error);
            return nullptr;
        }
    }
    // Ownership passes to the caller, who must hand the pointer back to closeFrameReader.
    return reader.release();
}

int readerFramePlanes(void* reader, int n, const unsigned char* planes[3], int pitches[3]) {
    if (reader == nullptr) return 0;
    // No lock is taken here, because the reader is separate from g_source.
    return frame_planes(*static_cast<qv::ffms::FfmsSource*>(reader), n, planes, pitches);
}

void closeFrameReader(void* reader) { delete static_cast<qv::ffms::FfmsSource*>(reader); }

int readerStartFrame(void* reader, int n) {
    // A null reader maps n to itself.
    if (reader == nullptr) return n;
    return static_cast<qv::ffms::FfmsSource*>(reader)->start_frame_for(n);
}

#ifndef QV_DECODER_WITHOUT_CLOSE
void closeVideo()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_source.reset();
    g_record = QvProjectRecord{};
}
#endif
}
