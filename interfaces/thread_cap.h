// The one rule every part that works on several threads follows: one thread per core this
// process may run on (its CPU affinity, as taskset or a container sets it), at most QV_THREADS=N
// from the environment (a positive number), for a machine that should stay free for other work.
// Header only: the program and the companions each keep a copy.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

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

// The cores this process may run on: those of its CPU affinity, else all the machine has; at
// least 1.
inline int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Threads for work spread over the cores: one per usable core, capped by QV_THREADS and by
// `most` (when positive); at least 1.
inline int thread_cap(int most = 0) {
    int threads = capped_by_environment(usable_cores());
    if (most > 0) threads = std::min(threads, most);
    return std::max(threads, 1);
}

}  // namespace qv
