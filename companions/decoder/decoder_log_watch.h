// The watch on a threaded decoder's log: while a frame is decoded with threads, the decoder must
// not skip a picture or fail on one, or the frames after it would be numbered wrongly; the decoder
// reports either in libav's log, on the thread that asked for the frame, within that request.
//
// libav has one log handler per process and no way to read it back. A watched request therefore
// announces itself through the log: av_log(nullptr, AV_LOG_TRACE, DECODER_WATCH_BEGIN, &record)
// before, av_log(nullptr, AV_LOG_TRACE, DECODER_WATCH_END) after. Whatever handler is installed
// answers by calling answer_decoder_watch first: the decoder library's own handler does, and so
// must a host program's handler that wants its sources read with threads. A request no handler
// answered counts as a complaint (one thread from then on).
//
// Header-only on purpose: every module (decoder library, frame server, a host program) keeps its
// own copy, and the record handed through the log is all they share.
#pragma once

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>

namespace qv::ffms {

inline constexpr const char* DECODER_WATCH_BEGIN = "qv decoder watch %p\n";
inline constexpr const char* DECODER_WATCH_END = "qv decoder watch end\n";

struct DecoderWatch {
    bool answered = false;    // a handler saw the request begin
    bool complained = false;  // the decoder logged a warning, an error or a skipped picture
    const void* answered_by = nullptr;  // which handler answered
};

namespace {

// The watched request running on this thread, if any (one per module). Kept in the static TLS
// block (one pointer) rather than allocated per thread when first touched: reaching it needs no
// call, and the leak checker of the sanitizer builds misreads a dynamic TLS block of a library
// that was unloaded before the process ends.
__attribute__((tls_model("initial-exec"))) thread_local DecoderWatch* t_decoder_watch = nullptr;

[[maybe_unused]] bool is_decoder_log(void* object) {
    const AVClass* const* cls = static_cast<const AVClass* const*>(object);
    if (cls == nullptr || *cls == nullptr) return false;
    const AVClassCategory category =
        (*cls)->get_category != nullptr ? (*cls)->get_category(object) : (*cls)->category;
    return category == AV_CLASS_CATEGORY_DECODER;
}

[[maybe_unused]] bool is_format(const char* format, const char* expected) {
    return format == expected || (format != nullptr && std::strcmp(format, expected) == 0);
}

// For a log handler to call first with what it was given, and `handler` naming it. True when the
// message belongs to the watch and must not be logged; otherwise a complaint of a decoder during
// a watched request is noted and the handler logs the message as usual.
[[maybe_unused]] bool answer_decoder_watch(void* object, int level, const char* format,
                                           va_list args, const void* handler) {
    if (is_format(format, DECODER_WATCH_BEGIN)) {
        va_list copy;
        va_copy(copy, args);
        t_decoder_watch = static_cast<DecoderWatch*>(va_arg(copy, void*));
        va_end(copy);
        if (t_decoder_watch != nullptr) {
            t_decoder_watch->answered = true;
            t_decoder_watch->answered_by = handler;
        }
        return true;
    }
    if (is_format(format, DECODER_WATCH_END)) {
        t_decoder_watch = nullptr;
        return true;
    }
    // (The demuxer's remarks about the container do not touch the numbering.)
    if (t_decoder_watch != nullptr && is_decoder_log(object) &&
        (level <= AV_LOG_WARNING ||
         (format != nullptr && std::strstr(format, "Skipping") != nullptr)))
        t_decoder_watch->complained = true;
    return false;
}

}  // namespace
}  // namespace qv::ffms
