// The test suite's MPEG-2 stream checker over arbitrary bytes: it must end in a clean record or an
// error, and what it read must hold together (every frame numbered once, in range).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tests/support/mpeg2_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::test::mpeg2;
    const Stream s = parse_stream(std::span<const uint8_t>(data, size));
    if (!s.ok()) return 0;
    const int64_t frames = s.frame_count();
    if (frames <= 0 || s.sequences.empty()) std::abort();
    std::vector<bool> seen(static_cast<size_t>(frames), false);
    for (const Picture* p : s.pictures()) {
        if (p->display_index < 0 || p->display_index >= frames) std::abort();
        if (p->second_field) continue;
        if (seen[static_cast<size_t>(p->display_index)]) std::abort();
        seen[static_cast<size_t>(p->display_index)] = true;
    }
    int64_t fields = s.displayed_fields();
    if (fields < frames) std::abort();
    (void)s.gop_start_frames();
    (void)s.display_types();
    return 0;
}
