// Fuzz entry point: any bytes as an index project. The classification must answer with a
// consistent set of flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "model/core.h"
#include "sources/input_classification.h"
#include "tests/support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qv::test::TempDir scratch("qv-fuzz-classify");
    if (scratch.path().empty()) std::abort();
    static const std::string folder = scratch.path() + "/";
    static auto core = [] {
        auto c = std::make_unique<qv::Core>();
        c->env.decoder_dir = folder + "DGDecode/";
        return c;
    }();
    const std::string project = folder + "project.d2v";
    {
        // A plain write: the durable one syncs to disk, which would slow every run.
        std::ofstream file(project, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) return 0;
    }
    core->settings.input_path = project;
    qv::classify_input(*core);
    const qv::SourceState& src = core->source;
    if (src.is_script) std::abort();
    if (src.is_project && !(src.project_version_ok && src.project_files_found)) std::abort();
    if (!src.project_files_found && src.project_version_ok) std::abort();
    if (core->settings.input_path != project) std::abort();
    return 0;
}
