// The three C entry points of the MPEG-2 decoder library, as the program binds them by name,
// and one optional entry point for the progress of a long first open.
#pragma once

#include <cstdint>

#define QV_DECODER_EXPORT __attribute__((visibility("default")))

extern "C" {

// First fields of the record openMPEG2Source returns; the program reads the six integers.
struct QvProjectRecord {
    std::int32_t width;
    std::int32_t height;
    std::int32_t rate_num;
    std::int32_t rate_den;
    std::int32_t frame_count;
    std::int32_t colour_format;
};

// Opens an index project (closing any open one). Null on failure; the record stays valid until
// the next open or closeVideo.
QV_DECODER_EXPORT QvProjectRecord* openMPEG2Source(const char* project_path);

// Frame n as Y (width*height bytes), U, V ((width/2)*(height/2) bytes each), packed. n is clamped
// to the frame range; null when no project is open or the frame cannot be decoded. Valid until
// the next call.
QV_DECODER_EXPORT unsigned char* getFrame(int n);

QV_DECODER_EXPORT void closeVideo();

// Optional: frame n (clamped like getFrame) as three planes in the decoder's own memory, Y
// (width x height) then U and V ((width/2) x (height/2)), each row `pitches[p]` bytes after the
// one before; no packing copy. Returns 1, or 0 when no project is open or the frame cannot be
// decoded. Valid until the next call of getFrame or getFramePlanes.
QV_DECODER_EXPORT int getFramePlanes(int n, const unsigned char* planes[3], int pitches[3]);

// Optional: readers of the open project of their own, for reading stretches of frames on other
// threads, each reader by one thread at a time (no lock is shared with the calls above or with
// other readers). openFrameReader returns null when no project is open or its source is decoded
// linearly (every jump there decodes from the start). readerFramePlanes is getFramePlanes for the
// reader: exactly the same frames, valid until the reader's next call. A reader outlives a close
// or another open of the project; closeFrameReader ends it (null is ignored).
QV_DECODER_EXPORT void* openFrameReader(void);
QV_DECODER_EXPORT int readerFramePlanes(void* reader, int n, const unsigned char* planes[3],
                                        int pitches[3]);
QV_DECODER_EXPORT void closeFrameReader(void* reader);
// Optional, with the readers: the frame where the reader begins decoding when it is asked for
// frame n next (where it starts again, or the frame after its last when it reads on), so that
// the frames from there up to n come at no more cost than n alone; n when it cannot tell (also
// for a null reader or n out of range).
QV_DECODER_EXPORT int readerStartFrame(void* reader, int n);

// Optional: `progress`(context, done, total) is called while an open makes its one-time copy of
// a program stream's video (done and total in bytes of the sources); a return of 0 cancels that
// open, which then fails and leaves nothing half made. A null `progress` stops the calls.
typedef int (*QvProgressFn)(void* context, long long done, long long total);
QV_DECODER_EXPORT void setProgressCallback(QvProgressFn progress, void* context);
}
