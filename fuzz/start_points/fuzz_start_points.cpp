// Fuzz entry point for the start point walk over an elementary stream: any bytes, cut into up to
// three files and read in chunks of any size. The first byte chooses the chunk size, the next two
// where the files are cut; the rest is the stream. The start points must be those of the stream
// read whole in one go, ascend, and each stand on a sequence header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "companions/decoder/ffms_source.h"
#include "tests/support/temp_dir.h"

namespace {

const qv::test::TempDir& folder() {
    static qv::test::TempDir scratch("qv-fuzz-start-points");
    if (scratch.path().empty()) std::abort();
    return scratch;
}

std::string write(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = folder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // From a few bytes (less than a start code and what is read after it) to a kilobyte: the cuts
    // between the files put the chunks' ends anywhere.
    const size_t chunk = 4 + 4u * data[0];
    const uint8_t* stream = data + 3;
    const size_t bytes = size - 3;
    size_t first_cut = bytes * data[1] / 255u;
    size_t second_cut = first_cut + (bytes - first_cut) * data[2] / 255u;

    const std::vector<std::string> whole = {write("whole.m2v", stream, bytes)};
    const std::vector<std::string> cut = {
        write("a.m2v", stream, first_cut),
        write("b.m2v", stream + first_cut, second_cut - first_cut),
        write("c.m2v", stream + second_cut, bytes - second_cut)};
    // Read in one go: a chunk larger than the stream.
    const auto expected = qv::ffms::mpeg_start_points(whole, bytes + 1);
    if (qv::ffms::mpeg_start_points(cut, chunk) != expected) std::abort();
    for (size_t i = 0; i < expected.size(); ++i) {
        const qv::ffms::StartPoint& p = expected[i];
        if (p.offset + 4 > bytes || stream[p.offset] != 0 || stream[p.offset + 1] != 0 ||
            stream[p.offset + 2] != 1 || stream[p.offset + 3] != 0xB3)
            std::abort();
        if (p.temporal_reference < 0 || p.temporal_reference > 1023 || p.frame < 0) std::abort();
        if (i > 0 && (p.frame <= expected[i - 1].frame || p.offset <= expected[i - 1].offset))
            std::abort();
    }
    return 0;
}
