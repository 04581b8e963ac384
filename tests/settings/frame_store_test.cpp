#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "settings/source_state.h"

namespace {

bool all_zero(const uint8_t* data, std::size_t size) {
    return std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
}

bool aligned_64(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

// The store is not cleared when it is made: it must come zeroed and aligned all the same, also
// when the memory it gets was used (and dirtied) before.
TEST(FrameStore, StartsZeroedAndAlignedAlsoInMemoryUsedBefore) {
    for (int round = 0; round < 3; ++round) {
        auto store = qv::FrameStore::create();
        ASSERT_NE(store, nullptr);
        for (const uint8_t* plane : {store->y, store->u, store->v, store->prev_y, store->prev_u,
                                     store->prev_v, store->bitmap}) {
            EXPECT_TRUE(aligned_64(plane)) << "round " << round;
        }
        EXPECT_TRUE(all_zero(store->y, sizeof store->y)) << "round " << round;
        EXPECT_TRUE(all_zero(store->prev_v, sizeof store->prev_v)) << "round " << round;
        EXPECT_TRUE(all_zero(store->bitmap, sizeof store->bitmap)) << "round " << round;
        EXPECT_EQ(store->current_frame, 0);
        // Dirty everything before it goes back, and some other large blocks in between.
        std::memset(store->y, 0xA5, sizeof store->y);
        std::memset(store->prev_v, 0x5A, sizeof store->prev_v);
        std::memset(store->bitmap, 0xFF, sizeof store->bitmap);
        store->current_frame = 7;
        store.reset();
        auto other = std::make_unique<uint8_t[]>(sizeof(qv::FrameStore));
        std::memset(other.get(), 0xEE, sizeof(qv::FrameStore));
    }
}

}  // namespace
