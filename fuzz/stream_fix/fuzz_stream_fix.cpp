// The encoder's stream fix stage over arbitrary packets. The first byte chooses the options
// (bit 0 pulldown, bit 1 close the GOP, bit 2 no end code, bits 3-7 the display index), the rest
// is the packet. A refused packet must come back unchanged with a one-line error; a fixed one
// must have its start codes exactly where they were (none made, none lost), and without pulldown
// a second fix as asked the first time changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "companions/encoder/stream_fix.h"

namespace {

// Where the start code prefixes (00 00 01) of a packet stand.
std::vector<size_t> start_codes(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) at.push_back(i);
    return at;
}

}  // namespace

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
    if (start_codes(bytes) != start_codes(packet)) std::abort();
    if (!options.pulldown) {
        qvenc::StreamFixer again(options);
        std::vector<uint8_t> copy = bytes;
        if (!again.fix_packet(copy.data(), copy.size(), display_index, close_gop, error) ||
            copy != bytes)
            std::abort();
    }
    size_t drop = 0;
    (void)fixer.finish(qvenc::StreamFixer::ends_with_end_code(bytes.data(), bytes.size()), drop);
    if (drop > bytes.size()) std::abort();
    return 0;
}
