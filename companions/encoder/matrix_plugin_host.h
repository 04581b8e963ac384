// The adaptive matrix plugin "matrix.dll" (see matrix_plugin.h): loaded from the encoder's
// directory, asked before each GOP, its answers checked, and a crash inside it, or an end of the
// process it calls for, reported as a failure.
#pragma once

#include <functional>
#include <string>

#include "companions/encoder/matrix_plugin.h"
#include "companions/encoder/mpeg2_encode.h"
#include "dynamic_library.h"

namespace qvenc {

inline constexpr const char* MATRIX_PLUGIN_NAME = "matrix.dll";

class MatrixPlugin : public MatrixAdvisor {
public:
    // Loads `dir` + "matrix.dll". False when there is none or it has no entry point; `note` is
    // the log line either way.
    bool load(const std::string& dir, std::string& note);

    // Where a crash in the plugin is told (a file descriptor, -1 for none besides standard
    // error) and the temporary output then removed.
    void on_crash(int log_fd, const std::string& temporary_output);

    // Asked while a call is under way: true gives up waiting for it (the encode is stopped; a
    // plugin that does not return must not keep a stop from ending the encode). The call is
    // then abandoned and the plugin never asked again.
    void stop_when(std::function<bool()> stop) { stop_ = std::move(stop); }

    bool advise(int gop_number, const std::vector<PictureStats>& previous, int64_t target_bitrate,
                const VideoFormat& format, qv::MatrixValues& intra,
                qv::MatrixValues& non_intra) override;

    // Calls that changed something; values the encoder had to correct.
    int changes() const { return changes_; }
    int corrected() const { return corrected_; }

private:
    qv::DynamicLibrary library_;
    qv_adapt_matrix_fn adapt_ = nullptr;
    std::string path_;
    int log_fd_ = -1;
    std::string temporary_output_;
    std::function<bool()> stop_;
    bool abandoned_ = false;
    int changes_ = 0;
    int corrected_ = 0;
};

}  // namespace qvenc
