// Pass-through stand-in for the stream fix stage, linked only while stream_fix.cpp is not in
// the tree: pictures leave unchanged, and the end code is added when wanted and missing.
#include "companions/encoder/stream_fix.h"

namespace qvenc {

StreamFixer::StreamFixer(const StreamFixOptions& options) : options_(options) {}

bool StreamFixer::fix_packet(uint8_t*, size_t, int64_t, bool, std::string&) { return true; }

std::vector<uint8_t> StreamFixer::finish(bool last_packet_ends_with_end_code,
                                         size_t& drop_tail) const {
    drop_tail = 0;
    if (!options_.sequence_end_code) {
        if (last_packet_ends_with_end_code) drop_tail = 4;
        return {};
    }
    if (last_packet_ends_with_end_code) return {};
    return {0x00, 0x00, 0x01, 0xB7};
}

}  // namespace qvenc
