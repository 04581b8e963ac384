// Fuzz entry point for the index cache's reader. The first byte chooses: bit 0 set, the rest is an
// index as FFMS2 writes it, put into an entry as the cache writes one (so that FFMS2's reader and
// the checks after it see arbitrary indexes); clear, the rest is an entry as found on disk. An
// entry is used (a frame count above 0) or refused (-1), never anything else; an entry that is
// cut short or has any byte changed is always refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "companions/decoder/ffms_source.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string& source_file() {
    static qv::test::TempDir scratch("qv-fuzz-index-cache");
    static const std::string path = [] {
        if (scratch.path().empty()) std::abort();
        std::ofstream(scratch / "video.m2v") << "not much of a video";
        return scratch / "video.m2v";
    }();
    return path;
}

void expect_refused(const std::vector<uint8_t>& entry) {
    if (qv::ffms::index_cache_entry_frames(entry, source_file()) != -1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    std::vector<uint8_t> entry(rest.begin(), rest.end());
    if ((data[0] & 1) != 0) entry = qv::ffms::index_cache_entry(rest);
    const int frames = qv::ffms::index_cache_entry_frames(entry, source_file());
    if (frames != -1 && frames <= 0) std::abort();
    if ((data[0] & 1) == 0 || entry.empty()) return 0;
    // Damage to a whole entry: cut short by the bytes the second byte of the input says, or one
    // byte of it changed.
    const size_t at = size > 2 ? data[2] % entry.size() : 0;
    std::vector<uint8_t> cut(entry.begin(), entry.end() - static_cast<std::ptrdiff_t>(1 + at));
    expect_refused(cut);
    std::vector<uint8_t> changed = entry;
    changed[at] ^= size > 1 && data[1] != 0 ? data[1] : 0x80;
    expect_refused(changed);
    return 0;
}
