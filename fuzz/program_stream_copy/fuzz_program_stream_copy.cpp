// Fuzz entry point for the copy of a program stream's video into the cache folder: any bytes as
// the program stream, the first byte the progress report at which the copy is cancelled (0:
// never). A copy made is whole by its record, and no longer once it is cut short; a copy that
// fails or is cancelled leaves nothing; no temporary file is ever left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "companions/decoder/ffms_source.h"
#include "tests/support/temp_dir.h"

namespace {

const qv::test::TempDir& folder() {
    static qv::test::TempDir scratch("qv-fuzz-program-stream-copy");
    if (scratch.path().empty()) std::abort();
    return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    namespace fs = std::filesystem;
    const std::string source = folder() / "movie.vob";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        if (!out) std::abort();
    }
    const fs::path cache = folder() / "cache";
    fs::create_directories(cache);
    const fs::path target = cache / "0123.video.m2v";

    qv::ffms::OpenOptions options;
    int reports = 0;
    const int cancel_at = data[0];
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        if (done > total) std::abort();
        return ++reports != cancel_at;
    };
    std::string error;
    const bool made = qv::ffms::make_program_stream_copy(source, target, options, error);
    if (made) {
        if (!error.empty() || !qv::ffms::program_stream_copy_is_whole(target)) std::abort();
        const auto bytes = fs::file_size(target);
        if (bytes == 0) std::abort();
        fs::resize_file(target, bytes - 1);
        if (qv::ffms::program_stream_copy_is_whole(target)) std::abort();
    } else if (error.empty() || fs::exists(target) || !fs::is_empty(cache)) {
        std::abort();
    }
    for (const auto& entry : fs::directory_iterator(cache))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos) std::abort();
    fs::remove_all(cache);
    return 0;
}
