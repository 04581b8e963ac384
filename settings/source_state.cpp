#include "settings/source_state.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv {

std::unique_ptr<FrameStore> FrameStore::create() {
    // Default-initialised: the buffers keep the zeros of the allocation below.
    return std::unique_ptr<FrameStore>(new FrameStore);
}

// calloc leaves a block it maps afresh untouched (the pages are zero already); the block is
// aligned by hand, with the address calloc gave kept just in front of the aligned one.
void* FrameStore::operator new(std::size_t size, std::align_val_t alignment) {
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* raw = std::calloc(1, size + align);
    if (raw == nullptr) throw std::bad_alloc();
    const auto at = (reinterpret_cast<std::uintptr_t>(raw) + align) & ~(align - 1);
    std::memcpy(reinterpret_cast<void*>(at - sizeof(void*)), &raw, sizeof raw);
    return reinterpret_cast<void*>(at);
}

void FrameStore::operator delete(void* store, std::align_val_t) noexcept {
    if (store == nullptr) return;
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<char*>(store) - sizeof(void*), sizeof raw);
    std::free(raw);
}

}  // namespace qv
