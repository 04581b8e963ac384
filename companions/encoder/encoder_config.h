// The encoder configuration: everything the encode needs, taken once from the settings record
// that the program's own settings reader filled from QV.ini. A plain record, so it can be logged
// and tested without a source or a library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "settings.h"

namespace qvenc {

inline constexpr int64_t DVD_VBV_BUFFER_BITS = 1835008;
// Slowest average the encoder accepts; anything lower is a mistyped setting, not a DVD.
inline constexpr int MIN_BITRATE_KBPS = 100;
// Highest bit rate the sequence header can express (18+12 bits in units of 400 bit/s is far more;
// this is the Main profile at High level peak, a sane bound for a typed number).
inline constexpr int MAX_BITRATE_KBPS = 80000;

inline qv::MatrixValues flat_matrix(int32_t value) {
    qv::MatrixValues m;
    m.fill(value);
    return m;
}

struct EncoderConfig {
    // Files.
    std::string input_path;
    std::string output_path;
    std::string log_path;  // empty: no log

    // Rate.
    qv::Profile profile = qv::Profile::normal;
    int bitrate_kbps = 4000;       // average
    int max_bitrate_kbps = 8000;   // peak; 0 when there is none
    bool vbv = true;               // DVD buffer and peak enforced
    bool constant_quant = false;
    double quantizer = 5.0;
    double p_factor = 1.0;
    double b_factor = 1.0;
    int bias = 0;                  // 0..100
    double qcompress = 0.2;        // the rate control's complexity following, from the bias

    // Structure.
    bool auto_gop = true;
    int gop_length = 15;           // the fixed GOP length (*GOP), or 0 with automatic GOP
    int b_frames = 2;
    bool scene_change = true;
    bool closed_gops = false;
    std::vector<int32_t> chapters;  // source frame numbers, as listed
    bool last_iframe = false;

    // Pictures.
    int dc_precision = 9;
    qv::AspectRatio aspect = qv::AspectRatio::sixteen_nine;
    bool interlaced = false;
    bool top_field_first = false;
    bool alternate_scan = false;
    bool pulldown = false;
    std::array<int, 4> timecode{0, 0, 0, 0};
    bool sequence_end_code = true;

    // Matrices (raster order), with the name they came by ("mpeg" ... or "custom").
    std::string matrix_name = "mpeg";
    qv::MatrixValues intra = qv::default_intra_matrix;
    qv::MatrixValues non_intra = flat_matrix(16);

    // Range: the *FRAMES line, when there was one.
    bool frames_given = false;
    int32_t first_frame = 0;
    int32_t last_frame = 0;

    // Read and logged only.
    bool preview = false;
    int wait_seconds = 5;
    bool shutdown = false;
    qv::Cpu cpu = qv::Cpu::automatic;
    bool adaptive_matrix = false;

    // Values taken otherwise than the settings file gave them, one sentence each, for the log.
    std::vector<std::string> notes;

    bool two_pass() const { return profile != qv::Profile::fast && !constant_quant; }
};

// Builds the configuration from a loaded settings record. False, with one line in `error`, when
// a value the encoder needs is unusable (a bitrate out of range, a quantizer that is not a number,
// a matrix value out of range) or the settings file gave a value the record could not hold
// (settings.unread_values: a word naming nothing, a *DC_PREC other than 8 to 11, a quantizer of
// 100 or more).
bool config_from_settings(const qv::Settings& s, EncoderConfig& config, std::string& error);

// The configuration as log lines, one setting a line.
std::vector<std::string> describe(const EncoderConfig& config);

const char* profile_name(qv::Profile profile);

}  // namespace qvenc
