// Fuzz entry point for the decoder library's project reader: any bytes as an index project in a
// folder that holds two video files, so lists naming them can succeed. A project is either read
// whole (a supported version and at least one existing file) or refused with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "companions/decoder/project_file.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string& folder() {
    static qv::test::TempDir scratch("qv-fuzz-decoder-project");
    static const std::string path = [] {
        if (scratch.path().empty()) std::abort();
        for (const char* name : {"a.m2v", "b.vob"}) std::ofstream(scratch / name) << "video";
        return scratch.path() + "/";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string project_path = folder() + "project.d2v";
    {
        std::ofstream out(project_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) return 0;
    }
    qv::decoder::ProjectFile project;
    std::string error;
    if (qv::decoder::read_project_file(project_path, project, error)) {
        if (!error.empty() || project.files.empty()) std::abort();
        if (!qv::decoder::is_supported_project_version(project.version)) std::abort();
        for (const std::string& file : project.files)
            if (!std::filesystem::is_regular_file(file)) std::abort();
    } else if (error.empty()) {
        std::abort();
    }

    // The line helpers on the raw bytes as one line.
    const std::string line(reinterpret_cast<const char*>(data), size < 1024 ? size : 1024);
    const int version = qv::decoder::project_version_from_header(line);
    if (version < -1 || version > 99) std::abort();
    for (int v : {6, 13}) {
        const std::string path = qv::decoder::project_source_path(line, v);
        if (path.size() > line.size()) std::abort();
        if (!path.empty() && (path.front() == ' ' || path.back() == ' ')) std::abort();
    }
    return 0;
}
