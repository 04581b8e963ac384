// Stream fixes the MPEG-2 library cannot make itself, applied to each coded picture as it leaves
// the encoder and before it is written: soft 3:2 pulldown flags, closed GOPs at chapter starts,
// GOP time codes, and the sequence end code. Every fix changes bits at fixed positions of headers
// that are already there, so a packet never changes its size; only `finish` adds bytes. A fix
// never makes a start code (00 00 01) where there was none: such a packet is refused instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvenc {

struct StreamFixOptions {
    // Soft pulldown of a 23.976 source coded progressively: the sequence header says 29.97, the
    // sequence extension says not progressive, and the pictures carry top_field_first /
    // repeat_first_field in the standard 3:2 pattern by display order, progressive_frame set.
    // (A 24 source is flagged 30 the same way.) Any other rate, field pictures or frames coded
    // with field prediction cannot be flagged so, and are refused.
    bool pulldown = false;
    // The first GOP's time code (hours, minutes, seconds, frames); later GOPs count on from it at
    // the stream's display rate (29.97 with pulldown, non-drop-frame). The four values are taken
    // as a count of frames at that rate, so frames beyond a second carry into the seconds;
    // hours wrap at 24.
    int timecode_hours = 0;
    int timecode_minutes = 0;
    int timecode_seconds = 0;
    int timecode_frames = 0;
    // Whether the stream ends with a sequence end code (exactly one) or with none.
    bool sequence_end_code = true;
};

class StreamFixer {
public:
    explicit StreamFixer(const StreamFixOptions& options);

    // Fixes one coded picture in place, as the library hands it out (possibly led by a sequence
    // header with its extensions and a GOP header). `display_index` is the picture's frame number
    // in display order counted from the first frame of the encode (the packet's pts);
    // `close_gop` marks a picture that starts a GOP whose pictures reference nothing before it
    // (a chapter start): its GOP header gets closed_gop set. Returns false, with `error` set to
    // one line, when the packet is not a coded picture it can read or cannot be fixed as asked
    // (no GOP header to close, pictures before the GOP's I-frame in display order, pulldown of a
    // rate other than 23.976, a rewrite that would make a start code out of a header's bytes); the
    // packet and the fixer's state are then unchanged.
    bool fix_packet(uint8_t* data, size_t size, int64_t display_index, bool close_gop,
                    std::string& error);

    // Bytes to write after the last packet (the sequence end code when it is wanted and the
    // library did not write one), and whether the last packet's own end code must be dropped
    // (`drop_tail` bytes at the end of the last packet; 0 or 4).
    std::vector<uint8_t> finish(bool last_packet_ends_with_end_code, size_t& drop_tail) const;

    // Whether a packet ends with a sequence end code (the argument `finish` wants).
    static bool ends_with_end_code(const uint8_t* data, size_t size);

private:
    StreamFixOptions options_;
    // What the last sequence header and its extension said; GOP headers are read by it.
    bool have_sequence_ = false;
    int time_code_rate_ = 0;        // frames per second that the time code counts
    int chroma_format_ = 1;         // 1 4:2:0, 2 4:2:2, 3 4:4:4
};

} // namespace qvenc
