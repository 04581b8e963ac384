// The one setting every part that decodes on several threads follows: QV_THREADS=N in the
// environment (a positive number) caps the threads at N, for a machine that should stay free for
// other work. Header only: the program and the companions each keep a copy.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace qv {

// `threads` capped by QV_THREADS when that names a positive number; unchanged otherwise.
inline int capped_by_environment(int threads) {
    if (const char* cap = std::getenv("QV_THREADS"); cap != nullptr) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(cap, &end, 10);
        if (end != cap && *end == '\0' && errno == 0 && value > 0)
            threads = static_cast<int>(std::min<long>(threads, value));
    }
    return threads;
}

}  // namespace qv
