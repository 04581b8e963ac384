// A checker for MPEG-2 video elementary streams, for tests that assert on what an encoder wrote:
// it walks the start codes and reads every sequence, extension, GOP and picture header into a plain
// record. Slice data is only counted, never decoded.
//
// Malformed input (junk, a system stream, a header cut short, a wrong marker bit, a forbidden
// value, headers in an order the syntax does not allow) ends the walk with `error` set to one line
// naming the byte offset; what was read before stays in the record. Nothing in the input can make
// it crash or read out of bounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv::test::mpeg2 {

// Start code values (the byte after 00 00 01).
enum StartCode : uint8_t {
    PICTURE_START = 0x00,
    SLICE_FIRST = 0x01,
    SLICE_LAST = 0xAF,
    USER_DATA = 0xB2,
    SEQUENCE_HEADER = 0xB3,
    SEQUENCE_ERROR = 0xB4,
    EXTENSION_START = 0xB5,
    SEQUENCE_END = 0xB7,
    GROUP_START = 0xB8,
};

enum PictureType { I_PICTURE = 1, P_PICTURE = 2, B_PICTURE = 3, D_PICTURE = 4 };
enum PictureStructure { TOP_FIELD = 1, BOTTOM_FIELD = 2, FRAME_PICTURE = 3 };
enum ChromaFormat { CHROMA_420 = 1, CHROMA_422 = 2, CHROMA_444 = 3 };

// The zigzag scan: ZIGZAG[i] is the raster position (row * 8 + column) of the i-th coefficient.
// Matrices are always sent in this order, whatever the pictures' scan.
extern const std::array<uint8_t, 64> ZIGZAG;
// The matrices in force when a stream loads none (raster order).
extern const std::array<uint8_t, 64> DEFAULT_INTRA_MATRIX;
extern const std::array<uint8_t, 64> DEFAULT_NON_INTRA_MATRIX;

struct QuantMatrix {
    bool loaded = false;                // sent in the stream; otherwise the default is in force
    std::array<uint8_t, 64> zigzag{};   // as sent (the default, in zigzag order, when not loaded)
    std::array<uint8_t, 64> raster{};   // the same values at their raster positions
};

struct SequenceHeader {
    int horizontal_size_value = 0;      // the 12 low bits of the width
    int vertical_size_value = 0;
    int aspect_ratio_information = 0;   // 1 square pixels, 2 4:3, 3 16:9, 4 2.21:1
    int frame_rate_code = 0;            // 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94, 8 60
    uint32_t bit_rate_value = 0;        // the 18 low bits, in units of 400 bit/s
    int vbv_buffer_size_value = 0;      // the 10 low bits, in units of 16 kbit (16384 bits)
    bool constrained_parameters_flag = false;
    QuantMatrix intra_matrix;
    QuantMatrix non_intra_matrix;
};

struct SequenceExtension {
    int profile_and_level_indication = 0;
    bool escape = false;                // the top bit of profile_and_level_indication
    int profile = 0;                    // 1 high, 2 spatial, 3 SNR, 4 main, 5 simple
    int level = 0;                      // 4 high, 6 high 1440, 8 main, 10 low
    bool progressive_sequence = false;
    int chroma_format = 0;              // ChromaFormat
    int horizontal_size_extension = 0;
    int vertical_size_extension = 0;
    int bit_rate_extension = 0;
    int vbv_buffer_size_extension = 0;
    bool low_delay = false;
    int frame_rate_extension_n = 0;
    int frame_rate_extension_d = 0;
};

struct SequenceDisplayExtension {
    int video_format = 0;               // 0 component, 1 PAL, 2 NTSC, 3 SECAM, 4 MAC, 5 unspecified
    bool colour_description = false;
    int colour_primaries = 0;
    int transfer_characteristics = 0;
    int matrix_coefficients = 0;
    int display_horizontal_size = 0;
    int display_vertical_size = 0;
};

struct QuantMatrixExtension {
    QuantMatrix intra;
    QuantMatrix non_intra;
    QuantMatrix chroma_intra;
    QuantMatrix chroma_non_intra;
};

// One sequence header as it occurs in the stream (encoders repeat it, usually before each GOP),
// with the extensions that follow it.
struct Sequence {
    size_t offset = 0;                  // of its start code
    SequenceHeader header;
    std::optional<SequenceExtension> extension;          // absent in an MPEG-1 stream
    std::optional<SequenceDisplayExtension> display_extension;

    int width() const;
    int height() const;
    int64_t bit_rate() const;           // bit/s
    int64_t vbv_buffer_size() const;    // bits
    // Frames per second as a fraction, from frame_rate_code and the extension's n and d;
    // {0, 1} for a reserved code.
    int frame_rate_num() const;
    int frame_rate_den() const;
};

struct TimeCode {
    bool drop_frame_flag = false;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int pictures = 0;
    std::string text() const;           // "hh:mm:ss:ff" (";" before the frames when drop frame)
};

struct PictureCodingExtension {
    int f_code[2][2] = {{15, 15}, {15, 15}};   // [forward, backward][horizontal, vertical]
    int intra_dc_precision = 0;         // 0..3 for 8..11 bits
    int picture_structure = 0;          // PictureStructure
    bool top_field_first = false;
    bool frame_pred_frame_dct = false;
    bool concealment_motion_vectors = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    bool repeat_first_field = false;
    bool chroma_420_type = false;
    bool progressive_frame = false;
    bool composite_display_flag = false;
};

struct Picture {
    size_t offset = 0;                  // of its picture start code
    int temporal_reference = 0;
    int picture_coding_type = 0;        // PictureType
    int vbv_delay = 0;                  // 0xFFFF when the stream does not say
    bool full_pel_forward_vector = false;
    int forward_f_code = 0;             // 0 when the picture type has none
    bool full_pel_backward_vector = false;
    int backward_f_code = 0;
    std::optional<PictureCodingExtension> coding_extension;   // absent in an MPEG-1 stream
    std::optional<QuantMatrixExtension> quant_matrix_extension;
    int slices = 0;
    int sequence = 0;                   // index in Stream::sequences of the header in force
    int gop = 0;                        // index in Stream::gops
    bool second_field = false;          // the second field picture of a frame
    int64_t display_index = 0;          // frame number in display order over the whole stream

    char type_letter() const;           // 'I', 'P', 'B', 'D'
    int structure() const;              // FRAME_PICTURE for MPEG-1
    bool is_field() const { return structure() != FRAME_PICTURE; }
};

struct Gop {
    size_t offset = 0;                  // of its group start code
    bool has_header = true;             // false for pictures that follow a sequence header directly
    TimeCode time_code;
    bool closed_gop = false;
    bool broken_link = false;
    int sequence = 0;                   // index in Stream::sequences of the header in force
    std::vector<Picture> pictures;      // in coded order; both fields of a field-coded frame
    int frame_count() const;            // frames, a pair of field pictures counting as one
    int64_t first_display_index = 0;    // display number of the GOP's first frame in display order
};

struct Stream {
    std::vector<Sequence> sequences;
    std::vector<Gop> gops;
    int sequence_end_codes = 0;
    bool ends_with_end_code = false;    // the last start code is a sequence end code
    std::string error;                  // empty when the whole stream was read

    bool ok() const { return error.empty(); }

    int64_t frame_count() const;
    std::vector<int> gop_lengths() const;               // frames in each GOP
    // Display number of the I-frame that each GOP opens with (a GOP whose first coded picture is
    // not an I-frame adds nothing).
    std::vector<int64_t> gop_start_frames() const;
    // Every picture, in coded order / in display order (the two fields of a frame adjacent).
    std::vector<const Picture*> pictures() const;
    std::vector<const Picture*> pictures_in_display_order() const;
    // Picture type letters, one per picture: "IPBB..." in coded order, "IBBP..." in display order.
    std::string coded_types() const;
    std::string display_types() const;
    // Fields shown in display order: 2 a frame, 3 with repeat_first_field, 1 a field picture;
    // in a progressive sequence a frame shows as 1, 2 (repeat_first_field) or 3 (and
    // top_field_first) frame periods, counted here in the same units of two.
    int64_t displayed_fields() const;
};

Stream parse_stream(std::span<const uint8_t> bytes);
// The whole file; an unreadable file gives a Stream whose error names it.
Stream parse_file(const std::string& path);

}  // namespace qv::test::mpeg2
