// Fuzz entry point for the sequence header reader: any bytes as the head of a stream. A header
// found gives a size that fits its 12-bit fields and a rate in lowest terms that the MPEG-2 rate
// table and the extension's factors can give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <span>

#include "companions/decoder/ffms_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::ffms::MpegSequence sequence;
    if (!qv::ffms::read_mpeg_sequence_header(std::span<const unsigned char>(data, size), sequence))
        return 0;
    if (sequence.width < 0 || sequence.width > 4095 || sequence.height < 0 ||
        sequence.height > 4095)
        std::abort();
    // At most 60 fps times 4, at least 24000/1001 divided by 32.
    if (sequence.rate_num <= 0 || sequence.rate_den <= 0 || sequence.rate_num > 60 * 4 * 1001 ||
        sequence.rate_den > 1001 * 32 || std::gcd(sequence.rate_num, sequence.rate_den) != 1)
        std::abort();
    return 0;
}
