// Stream fixes the MPEG-2 library cannot make itself, applied to each coded picture as it leaves
// the encoder and before it is written: soft 3:2 pulldown flags, closed GOPs at chapter starts,
// GOP time codes, and the sequence end code. Every fix changes bits at fixed positions of headers
// that are already there, so a packet never changes its size; only `finish` adds bytes.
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
    bool pulldown = false;
    // The first GOP's time code (hours, minutes, seconds, frames); later GOPs count on from it at
    // the stream's display rate (29.97 with pulldown, non-drop-frame).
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
    // one line, when the packet is not a coded picture it can read; the packet is then unchanged.
    bool fix_packet(uint8_t* data, size_t size, int64_t display_index, bool close_gop,
                    std::string& error);

    // Bytes to write after the last packet (the sequence end code when it is wanted and the
    // library did not write one), and whether the last packet's own end code must be dropped
    // (`drop_tail` bytes at the end of the last packet; 0 or 4).
    std::vector<uint8_t> finish(bool last_packet_ends_with_end_code, size_t& drop_tail) const;

private:
    StreamFixOptions options_;
    int64_t gop_first_display_ = 0;
};

} // namespace qvenc
