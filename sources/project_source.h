// Index projects: the MPEG-2 decoder library of the project's format version, loaded at run
// time and bound by its three entry points, the project opened through it, and frames read
// from it.
//
// Two layers. The binding (load_decoder_library, free_decoder_library, open_project) only
// talks to the library and returns codes; open_project_source turns those codes into the
// source state and the message line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/core.h"
#include "platform/dynamic_library.h"
#include "sources/plane_targets.h"
#include "sources/source_properties.h"

namespace qv {

// Result codes of the binding.
inline constexpr int32_t DECODER_OK = 0;
inline constexpr int32_t DECODER_NOT_LOADED = 128;        // load failed / no library held
inline constexpr int32_t DECODER_UNLOAD_FAILED = 129;
inline constexpr int32_t DECODER_ENTRY_POINT_MISSING = 130;
inline constexpr int32_t DECODER_OPEN_FAILED = 131;       // openMPEG2Source returned null
inline constexpr int32_t DECODER_NO_PROPERTIES = 132;     // a size, count or rate is not positive
// fetch_project_frame only: the library delivered no frame.
inline constexpr int32_t DECODER_NO_FRAME = 133;

// The entry points as the library exports them (plain C calling convention).
using OpenMpeg2SourceFn = const int32_t* (*)(const char* project_path);
using GetFrameFn = const unsigned char* (*)(int32_t n);
using CloseVideoFn = void (*)();
// Optional entry point: a callback (context, done, total) told of a long first open's progress;
// returning 0 cancels that open.
using SetProgressCallbackFn = void (*)(int (*)(void*, long long, long long), void*);
// Optional entry point: frame n as three planes in the library's memory (planes, pitches); 1 or 0.
using GetFramePlanesFn = int (*)(int32_t n, const unsigned char* planes[3], int32_t pitches[3]);

// Optional entry points, all three or none: readers of the open project of their own (opened,
// frame n as three planes in the reader's memory, closed), for other threads.
using OpenFrameReaderFn = void* (*)();
using ReaderFramePlanesFn = int (*)(void* reader, int32_t n, const unsigned char* planes[3],
                                    int32_t pitches[3]);
using CloseFrameReaderFn = void (*)(void* reader);
// Optional, with the readers: where a reader begins decoding when asked for frame n next.
using ReaderStartFrameFn = int (*)(void* reader, int32_t n);

// What openMPEG2Source reports about the project.
using ProjectProperties = VideoProperties;

// The binding's state, one per Core (core.project_binding).
struct ProjectBinding {
    DynamicLibrary library;
    bool entry_points_bound = false;
    OpenMpeg2SourceFn open_source = nullptr;
    GetFrameFn get_frame = nullptr;
    CloseVideoFn close_video = nullptr;  // required to be present; never called
    SetProgressCallbackFn set_progress = nullptr;  // optional: the progress of a long first open
    GetFramePlanesFn get_frame_planes = nullptr;   // optional: frames without the packing copy
    // Optional: readers of their own for other threads (all three bound, or none).
    OpenFrameReaderFn open_reader = nullptr;
    ReaderFramePlanesFn reader_frame_planes = nullptr;
    CloseFrameReaderFn close_reader = nullptr;
    ReaderStartFrameFn reader_start_frame = nullptr;  // optional, only with the readers
    // The library's record of the open project (owned by the library); null when none.
    const int32_t* project = nullptr;
    // Geometry of the open project, kept for the frame copies.
    int32_t width = 0;
    int32_t height = 0;
    int32_t frame_count = 0;
    int32_t frame_bytes = 0;  // width * height
    int32_t plane_bytes = 0;  // frame_bytes >> 2
};

// The core's binding, made on first use.
ProjectBinding& project_binding(Core& core);

// Forgets any project and the entry points, then loads the library: 0, or 128 when it cannot be
// loaded.
int32_t load_decoder_library(Core& core, const std::string& library_path);

// Forgets any project and the entry points and unloads the library: 0 when none was held or it
// was unloaded, 129 when unloading failed. No library is held afterwards. The program's shutdown
// calls this.
int32_t free_decoder_library(Core& core);

// Binds the entry points (first call after a load) and opens the project: 0, or 128, 130, 131,
// 132 (see above). `out` is filled on success only.
int32_t open_project(Core& core, const std::string& project_path, ProjectProperties& out);

// Opens settings.input_path (a project accepted by classify_input) with the library of its
// version, loading that library first when decoder_loaded is false. Reports on the message line
// and fills the source properties and the frame range. The caller shows the movie information
// and checks an opened source against DVD rules.
SourceOpen open_project_source(Core& core);

// Frame n of the open project (clamped into 0 .. frame_count-1) into the frame store's y, u
// and v planes: 0, 128 when no project is open, 133 when the library delivers no frame (the
// planes then keep their content). Allocates nothing.
int fetch_project_frame(Core& core, int n);
// The same into other planes; 133 also when a plane cannot hold the frame.
int fetch_project_frame(Core& core, int n, const PlaneTargets& to);
// Frame n where the library keeps it (valid until the next frame is fetched), with the same
// results; nothing is copied.
int view_project_frame(Core& core, int n, FrameView& out);

// A reader of the open project's frames of its own (the library's optional readers), for reading
// a stretch of frames on another thread while the project itself stays where it is. Used by one
// thread at a time; it must end before the library is unloaded.
class ProjectReader {
public:
    ProjectReader(const ProjectBinding& binding, void* reader, int32_t width, int32_t frame_count);
    ~ProjectReader();
    ProjectReader(const ProjectReader&) = delete;
    ProjectReader& operator=(const ProjectReader&) = delete;

    // Frame n (clamped into 0 .. frame_count-1) where the reader keeps it, valid until its next
    // call: 0, or 133 when the library delivers no frame.
    int view(int32_t n, FrameView& out);
    // The frame where the reader begins decoding when asked for frame n next: the frames from
    // there up to n cost it no more than n alone. Between 0 and n; n when the library cannot tell.
    int32_t start_for(int32_t n);

private:
    ReaderFramePlanesFn frame_planes_;
    CloseFrameReaderFn close_;
    ReaderStartFrameFn start_frame_;
    void* reader_;
    int32_t width_, frame_count_;
};

// A new reader of the open project; null when the library offers none, no project is open, or
// the library cannot read this project that way.
std::unique_ptr<ProjectReader> open_project_reader(Core& core);

}  // namespace qv
