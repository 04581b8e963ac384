// The encoder's stream fix stage over arbitrary packets. The first byte chooses the options
// (bit 0 pulldown, bit 1 close the GOP, bit 2 no end code, bits 3-7 the display index), the rest
// is the packet. A refused packet must come back unchanged with a one-line error; a fixed one
// must still read as a coded picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "companions/encoder/stream_fix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    qvenc::StreamFixOptions options;
    options.pulldown = (choice & 1) != 0;
    options.sequence_end_code = (choice & 4) == 0;
    options.timecode_hours = 23;
    options.timecode_frames = 59;
    const bool close_gop = (choice & 2) != 0;
    const int64_t display_index = choice >> 3;

    const std::vector<uint8_t> packet(data + 1, data + size);
    std::vector<uint8_t> bytes = packet;
    qvenc::StreamFixer fixer(options);
    std::string error;
    if (!fixer.fix_packet(bytes.data(), bytes.size(), display_index, close_gop, error)) {
        if (bytes != packet || error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    qvenc::StreamFixer again(qvenc::StreamFixOptions{});
    std::vector<uint8_t> copy = bytes;
    if (!again.fix_packet(copy.data(), copy.size(), display_index, close_gop, error)) std::abort();
    size_t drop = 0;
    (void)fixer.finish(qvenc::StreamFixer::ends_with_end_code(bytes.data(), bytes.size()), drop);
    if (drop > bytes.size()) std::abort();
    return 0;
}
