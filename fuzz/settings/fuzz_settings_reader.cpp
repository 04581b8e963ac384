// Fuzz entry point: any bytes as a user settings file. The load must end in one of its
// messages, and whatever it accepted must render and write without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/settings_load.h"
#include "model/core.h"
#include "settings/settings_reader.h"
#include "settings/settings_writer.h"
#include "tests/support/temp_dir.h"

namespace {

std::string scratch_folder() {
    static qv::test::TempDir folder("qv-fuzz-settings");
    if (folder.path().empty()) std::abort();
    return folder.path() + "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto core = [] {
        auto c = std::make_unique<qv::Core>();
        c->env.decoder_dir = scratch_folder() + "DGDecode/";
        return c;
    }();
    const std::string in = scratch_folder() + "in.ini";
    const std::string out = scratch_folder() + "out.ini";
    {
        // A plain write: the durable one syncs to disk, which would slow every run.
        std::ofstream file(in, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) return 0;
    }
    core->settings.user_ini_path = in;
    qv::LoadResult result = qv::load_settings(*core, qv::SettingsFile::user);
    // Only a file that is plainly no settings file is refused as unopenable.
    const bool no_settings_file =
        std::memchr(data, 0, size) != nullptr || size > qv::MAX_SETTINGS_FILE_BYTES;
    if (result == qv::LoadResult::not_found) std::abort();
    if ((result == qv::LoadResult::open_failed) != no_settings_file) std::abort();
    if (no_settings_file) return 0;
    if (core->settings.chapter_count < 0 || core->settings.chapter_count > qv::MAX_CHAPTERS)
        std::abort();
    qv::render_settings_list(*core);
    for (const std::string& line : core->ui.advanced.entries(qv::adv::QV_INI_LIST))
        if (line.size() > 128) std::abort();
    core->settings.user_ini_path = out;
    qv::write_settings(*core, qv::SettingsFile::user);
    ::unlink(out.c_str());
    return 0;
}
