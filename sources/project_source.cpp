#include "sources/project_source.h"

#include <cstdio>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "settings/text.h"
#include "sources/source_properties.h"

namespace qv {

namespace {

// Forgets the project record and the entry points (the library stays as it is).
void forget_project(ProjectBinding& b) {
    b.entry_points_bound = false;
    b.open_source = nullptr;
    b.get_frame = nullptr;
    b.close_video = nullptr;
    b.set_progress = nullptr;
    b.get_frame_planes = nullptr;
    b.open_reader = nullptr;
    b.reader_frame_planes = nullptr;
    b.close_reader = nullptr;
    b.project = nullptr;
    b.width = b.height = b.frame_count = 0;
    b.frame_bytes = b.plane_bytes = 0;
}

// Rows of `width` bytes, `pitch` bytes apart, packed into `to`.
void copy_rows(const uint8_t* from, std::ptrdiff_t pitch, uint8_t* to, int32_t width,
               int32_t rows) {
    const auto row = static_cast<std::size_t>(width);
    if (pitch == width) {
        std::memcpy(to, from, row * static_cast<std::size_t>(rows));
        return;
    }
    for (int32_t r = 0; r < rows; ++r, from += pitch, to += row) std::memcpy(to, from, row);
}

const char* loaded_message(int32_t version) {
    switch (version) {
        case 6: return ", DGDecode.dll (project version 6) loaded";
        case 10: return ", DGDecode.dll (project version 10) loaded";
        case 11: return ", DGDecode.dll (project version 11) loaded";
        case 12: return ", DGDecode.dll (project version 12) loaded";
        case 13: return ", DGDecode.dll (project version 13) loaded";
        default: return nullptr;
    }
}

const char* open_failure_message(int32_t code) {
    switch (code) {
        case DECODER_NOT_LOADED: return ", error initializing DGDecode, dll not loaded";
        case DECODER_ENTRY_POINT_MISSING:
            return ", error initializing DGDecode, can't load load routines from dll";
        case DECODER_OPEN_FAILED: return ", error initializing DGDecode, can't open mpeg file";
        default:
            return ", error initializing DGDecode, mpeg file opened but can't read its stream "
                   "properties";
    }
}

// The decoder folder as the messages name it: without its final separator.
std::string decoder_folder_text(const Core& core) {
    std::string folder = core.env.decoder_dir.empty() ? core.env.program_dir + "DGDecode"
                                                      : core.env.decoder_dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// After a failed open: no input, no library, the input must be chosen again.
void open_failed(Core& core, const char* message) {
    Settings& s = core.settings;
    SourceState& src = core.source;
    s.input_opened = false;
    s.input_path.clear();
    free_decoder_library(core);
    src.decoder_loaded = false;
    src.is_project = false;
    s.input_valid = false;
    src.frame_count = 0;
    core.ui.main.set_text(mainp::INPUT, INPUT_CAPTION_UNSET);
    core.show(message, true);
}

struct OpenProgress {
    Core* core;
    bool shown = false;
    int last_percent = -1;

    static int step(void* context, long long done, long long total) {
        auto* self = static_cast<OpenProgress*>(context);
        const int permille = total > 0 ? static_cast<int>(std::clamp(done * 1000 / total, 0LL, 1000LL)) : 0;
        self->shown = true;
        if (self->core->shell)
            return self->core->shell->show_progress(" copying the video of the VOB files once, for quick seeking",
                                                    permille) ? 1 : 0;
        if (permille / 10 != self->last_percent) {
            self->last_percent = permille / 10;
            std::fprintf(stderr, "copying the video of the VOB files once, for quick seeking: %d%%\n",
                         self->last_percent);
        }
        return 1;
    }
    void end() {
        if (shown && core->shell) core->shell->end_progress();
        shown = false;
    }
};

}  // namespace

ProjectBinding& project_binding(Core& core) {
    if (!core.project_binding) core.project_binding = std::make_shared<ProjectBinding>();
    return *core.project_binding;
}

int32_t load_decoder_library(Core& core, const std::string& library_path) {
    ProjectBinding& b = project_binding(core);
    forget_project(b);
    return b.library.open(library_path) ? DECODER_OK : DECODER_NOT_LOADED;
}

int32_t free_decoder_library(Core& core) {
    if (!core.project_binding) return DECODER_OK;
    ProjectBinding& b = *core.project_binding;
    forget_project(b);
    if (!b.library.is_open()) return DECODER_OK;
    return b.library.close() ? DECODER_OK : DECODER_UNLOAD_FAILED;
}

int32_t open_project(Core& core, const std::string& project_path, ProjectProperties& out) {
    ProjectBinding& b = project_binding(core);
    if (!b.library.is_open()) return DECODER_NOT_LOADED;
    if (!b.entry_points_bound) {
        auto open_source = b.library.function<OpenMpeg2SourceFn>("openMPEG2Source");
        auto get_frame = b.library.function<GetFrameFn>("getFrame");
        auto close_video = b.library.function<CloseVideoFn>("closeVideo");
        if (!open_source || !get_frame || !close_video) return DECODER_ENTRY_POINT_MISSING;
        b.open_source = open_source;
        b.get_frame = get_frame;
        b.close_video = close_video;
        b.set_progress = b.library.function<SetProgressCallbackFn>("setProgressCallback");
        b.get_frame_planes = b.library.function<GetFramePlanesFn>("getFramePlanes");
        b.open_reader = b.library.function<OpenFrameReaderFn>("openFrameReader");
        b.reader_frame_planes = b.library.function<ReaderFramePlanesFn>("readerFramePlanes");
        b.close_reader = b.library.function<CloseFrameReaderFn>("closeFrameReader");
        b.reader_start_frame = b.library.function<ReaderStartFrameFn>("readerStartFrame");
        if (!b.open_reader || !b.reader_frame_planes || !b.close_reader) {
            b.open_reader = nullptr;
            b.reader_frame_planes = nullptr;
            b.close_reader = nullptr;
            b.reader_start_frame = nullptr;
        }
        b.entry_points_bound = true;
    }
    // A new open ends the library's previous project; its geometry no longer holds.
    b.project = nullptr;
    b.width = b.height = b.frame_count = 0;
    b.frame_bytes = b.plane_bytes = 0;

    // The first open of a program stream copies its video once, which takes a while on a long
    // source: its progress goes to the shell (a bar with a cancel button), or to standard error
    // without one (the command line).
    OpenProgress progress{&core};
    if (b.set_progress) b.set_progress(&OpenProgress::step, &progress);
    const int32_t* record = b.open_source(project_path.c_str());
    if (b.set_progress) b.set_progress(nullptr, nullptr);
    progress.end();
    if (!record) return DECODER_OPEN_FAILED;
    ProjectProperties p;
    p.width = record[0];
    p.height = record[1];
    p.rate_num = record[2];
    p.rate_den = record[3];
    p.frame_count = record[4];
    p.colour_format = record[5];
    // Zero means the library could not read the property; a negative one is no better, and
    // the frame copies and the rate computations must never see either.
    if (p.width <= 0 || p.height <= 0 || p.frame_count <= 0 || p.rate_num <= 0 || p.rate_den <= 0)
        return DECODER_NO_PROPERTIES;
    const int64_t frame_bytes = static_cast<int64_t>(p.width) * p.height;
    if (frame_bytes > INT32_MAX) return DECODER_NO_PROPERTIES;

    b.project = record;
    b.width = p.width;
    b.height = p.height;
    b.frame_count = p.frame_count;
    b.frame_bytes = static_cast<int32_t>(frame_bytes);
    b.plane_bytes = b.frame_bytes >> 2;
    out = p;
    return DECODER_OK;
}

SourceOpen open_project_source(Core& core) {
    Settings& s = core.settings;
    SourceState& src = core.source;

    if (!src.decoder_loaded) {
        if (!file_exists(src.decoder_library_path)) {
            core.show(", DGDecode.dll NOT found in " + decoder_folder_text(core), true);
            s.input_opened = false;
            return SourceOpen::not_tried;
        }
        if (free_decoder_library(core) == DECODER_UNLOAD_FAILED)
            core.show(" ERROR unloading DGDecode.dll", false);
        if (load_decoder_library(core, src.decoder_library_path) != DECODER_OK) {
            core.show(", DGDecode.dll NOT loaded", true);
            s.input_opened = false;
            return SourceOpen::not_tried;
        }
        const char* loaded = loaded_message(src.project_version);
        // Only the five supported versions come this far.
        if (!loaded) return SourceOpen::not_tried;
        core.show(loaded, true);
        src.decoder_loaded = true;
    }

    ProjectProperties p;
    const int32_t code = open_project(core, trimmed(s.input_path), p);
    core.frames->current_frame = 0;
    if (code != DECODER_OK) {
        open_failed(core, open_failure_message(code));
        return SourceOpen::failed;
    }
    // The frame store is sized once for the largest DVD-related frame; a larger (or odd) frame
    // would not fit its planes, so such a source is refused like any other failed open.
    if (const char* problem = frame_size_problem(p.width, p.height)) {
        open_failed(core, problem);
        return SourceOpen::failed;
    }

    s.input_opened = true;
    s.input_valid = true;
    core.show(", DGDecode successfully initialized", true);
    store_source_properties(core, p);
    apply_source_properties(core);
    return SourceOpen::opened;
}

namespace {

// Three planes a library handed out as a view of a picture `width` pixels wide. The two chroma
// planes share one pitch in the view; a library that says otherwise (or gives rows shorter than
// the picture) is not trusted.
int planes_view(const unsigned char* const planes[3], const int32_t pitches[3], int32_t width,
                FrameView& out) {
    if (!planes[0] || !planes[1] || !planes[2] || pitches[0] < width || pitches[1] < width / 2 ||
        pitches[2] != pitches[1])
        return DECODER_NO_FRAME;
    out = {planes[0], planes[1], planes[2], pitches[0], pitches[1]};
    return DECODER_OK;
}

// The open project's binding when frames can be had from it; null otherwise.
ProjectBinding* frame_source(Core& core) {
    ProjectBinding* b = core.project_binding.get();
    if (!b || !b->library.is_open() || !b->project || !b->get_frame || b->frame_count <= 0)
        return nullptr;
    // Only a geometry the planes can hold was accepted at open; never copy more than that.
    if (b->frame_bytes > MAX_PLANE_BYTES || frame_size_problem(b->width, b->height)) return nullptr;
    return b;
}

}  // namespace

int fetch_project_frame(Core& core, int n) {
    return fetch_project_frame(core, n, store_targets(*core.frames));
}

int view_project_frame(Core& core, int n, FrameView& out) {
    const ProjectBinding* found = frame_source(core);
    if (!found) return DECODER_NOT_LOADED;
    const ProjectBinding& b = *found;
    n = std::clamp(n, 0, b.frame_count - 1);
    if (b.get_frame_planes) {
        const unsigned char* planes[3] = {};
        int32_t pitches[3] = {};
        if (b.get_frame_planes(n, planes, pitches) == 0) return DECODER_NO_FRAME;
        return planes_view(planes, pitches, b.width, out);
    }
    const unsigned char* block = b.get_frame(n);
    if (!block) return DECODER_NO_FRAME;
    const auto luma = static_cast<std::size_t>(b.frame_bytes);
    const auto chroma = static_cast<std::size_t>(b.plane_bytes);
    out = {block, block + luma, block + luma + chroma, b.width, b.width / 2};
    return DECODER_OK;
}

int fetch_project_frame(Core& core, int n, const PlaneTargets& to) {
    const ProjectBinding* b = frame_source(core);
    if (!b) return DECODER_NOT_LOADED;
    const auto luma = static_cast<std::size_t>(b->frame_bytes);
    const auto chroma = static_cast<std::size_t>(b->plane_bytes);
    if (luma > to.luma_capacity || chroma > to.chroma_capacity) return DECODER_NO_FRAME;
    FrameView view;
    if (const int code = view_project_frame(core, n, view); code != DECODER_OK) return code;
    copy_rows(view.y, view.luma_pitch, to.y, b->width, b->height);
    copy_rows(view.u, view.chroma_pitch, to.u, b->width / 2, b->height / 2);
    copy_rows(view.v, view.chroma_pitch, to.v, b->width / 2, b->height / 2);
    return DECODER_OK;
}

ProjectReader::ProjectReader(const ProjectBinding& binding, void* reader, int32_t width,
                             int32_t frame_count)
    : frame_planes_(binding.reader_frame_planes),
      close_(binding.close_reader),
      start_frame_(binding.reader_start_frame),
      reader_(reader),
      width_(width),
      frame_count_(frame_count) {}

ProjectReader::~ProjectReader() { close_(reader_); }

int ProjectReader::view(int32_t n, FrameView& out) {
    n = std::clamp(n, 0, frame_count_ - 1);
    const unsigned char* planes[3] = {};
    int32_t pitches[3] = {};
    if (frame_planes_(reader_, n, planes, pitches) == 0) return DECODER_NO_FRAME;
    return planes_view(planes, pitches, width_, out);
}

int32_t ProjectReader::start_for(int32_t n) {
    n = std::clamp(n, 0, frame_count_ - 1);
    if (!start_frame_) return n;
    return std::clamp<int32_t>(start_frame_(reader_, n), 0, n);
}

std::unique_ptr<ProjectReader> open_project_reader(Core& core) {
    const ProjectBinding* b = frame_source(core);
    if (!b || !b->open_reader) return nullptr;
    void* reader = b->open_reader();
    if (!reader) return nullptr;
    return std::make_unique<ProjectReader>(*b, reader, b->width, b->frame_count);
}

}  // namespace qv
