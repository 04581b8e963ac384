/*
 * Tests the chapter list kept in settings.chapters. Entries run from index 1 to chapter_count;
 * index 0 stays 0 and every position past the count is 0. A positive argument to edit_chapter_list
 * adds that frame number, a negative one removes position -a, and 0 only sorts and trims. The
 * return value is how many entries were dropped for lying past frame_count. sort_chapters sorts
 * positions 1 to count in place, and fill_chapter_list_box and clear_chapters keep the preview
 * list box in step.
 */
#include "preview/chapter_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "model/core.h"
#include "model/pages.h"
#include "tests/chapters/chapter_test_support.h"

namespace qv {
namespace {

using qv_test::chapters;
using qv_test::set_chapters;
using qv_test::tail_is_empty;
using V = std::vector<int32_t>;

TEST(EditChapterList, AddKeepsTheListSortedUniqueAndWithinTheSource) {
    Core core;
    core.source.frame_count = 1000;
    EXPECT_EQ(edit_chapter_list(core, 500), 0);
    EXPECT_EQ(edit_chapter_list(core, 100), 0);
    // An entry may equal frame_count itself, so 1000 is kept and 1001 is not.
    EXPECT_EQ(edit_chapter_list(core, 1000), 0);  // frame_count itself stays
    EXPECT_EQ(edit_chapter_list(core, 300), 0);
    EXPECT_EQ(chapters(core), (V{100, 300, 500, 1000}));
    EXPECT_EQ(edit_chapter_list(core, 1001), 1);  // one past it does not
    EXPECT_EQ(chapters(core), (V{100, 300, 500, 1000}));
    EXPECT_TRUE(tail_is_empty(core));
}

TEST(EditChapterList, DuplicateAddChangesNothingNotEvenTheOrder) {
    Core core;
    core.source.frame_count = 100;
    set_chapters(core, {50, 10, 500});
    // Adding a value already present returns at once, with no sorting and no trimming.
    EXPECT_EQ(edit_chapter_list(core, 10), 0);
    EXPECT_EQ(chapters(core), (V{50, 10, 500}));
    EXPECT_EQ(edit_chapter_list(core, 20), 1);  // a new one sorts and trims
    EXPECT_EQ(chapters(core), (V{10, 20, 50}));
}

TEST(EditChapterList, SortAndTrimOnly) {
    struct Case {
        V before;
        int32_t frame_count;
        V after;
        int32_t removed;
    };
    // A trim drops every entry above frame_count, counting each one, so a count of 0 drops every
    // positive entry. Entries at or below it stay even when they are negative, zero or repeated,
    // as {5, 5, 5} shows.
    const Case cases[] = {
        {{}, 100, {}, 0},
        {{300, 100, 200}, 300, {100, 200, 300}, 0},
        {{300, 100, 200}, 299, {100, 200}, 1},
        {{300, 100, 200}, 0, {}, 3},          // no source: every positive entry goes
        {{0, -5, 7, 7}, 0, {-5, 0}, 2},       // numbers from a file are not filtered
        {{5, 5, 5}, 5, {5, 5, 5}, 0},
    };
    for (const Case& c : cases) {
        Core core;
        core.source.frame_count = c.frame_count;
        set_chapters(core, c.before);
        EXPECT_EQ(edit_chapter_list(core, 0), c.removed);
        EXPECT_EQ(chapters(core), c.after);
        EXPECT_TRUE(tail_is_empty(core));
    }
}

TEST(EditChapterList, RemoveByPosition) {
    struct Case {
        V before;
        int32_t a;
        V after;
    };
    // Position -a is removed for 1 ≤ -a ≤ count; any other position changes nothing, even INT_MIN,
    // whose negation does not fit in int32_t. After a removal every 0 among the used positions is
    // closed up as well: removing -5 from {-5, 0, 100} leaves {100}.
    const Case cases[] = {
        {{100, 200, 300}, -2, {100, 300}},
        {{100, 200, 300}, -1, {200, 300}},
        {{100, 200, 300}, -3, {100, 200}},
        {{100}, -1, {}},
        // Positions outside the list change nothing.
        {{100, 200, 300}, -4, {100, 200, 300}},
        {{100, 200, 300}, -640001, {100, 200, 300}},
        {{100, 200, 300}, INT_MIN, {100, 200, 300}},
        {{}, -1, {}},
        // Holes read from a file close as well: no 0 stays among the used positions.
        {{0, 100, 0, 200, 300}, -4, {100, 300}},
        {{-5, 0, 100}, -1, {100}},
    };
    // Every removal returns 0 here because every remaining entry fits within 1000 frames.
    for (const Case& c : cases) {
        Core core;
        core.source.frame_count = 1000;
        set_chapters(core, c.before);
        EXPECT_EQ(edit_chapter_list(core, c.a), 0) << c.a;
        EXPECT_EQ(chapters(core), c.after) << c.a;
        EXPECT_TRUE(tail_is_empty(core));
    }
}

TEST(EditChapterList, RemovalTrimsButDoesNotSort) {
    Core core;
    core.source.frame_count = 250;
    set_chapters(core, {300, 100, 200, 400});
    // After 300 is removed the list is {100, 200, 400}. The trim drops 400, which is past 250, and
    // reports 1.
    EXPECT_EQ(edit_chapter_list(core, -1), 1);  // 400 at the end is out of range
    EXPECT_EQ(chapters(core), (V{100, 200}));
    set_chapters(core, {200, 100});
    // Position 3 does not exist in a list of two, so the unsorted list comes back unchanged.
    EXPECT_EQ(edit_chapter_list(core, -3), 0);
    EXPECT_EQ(chapters(core), (V{200, 100}));
}

TEST(EditChapterList, FullListRefusesAnAdd) {
    Core core;
    core.source.frame_count = INT32_MAX;
    Settings& s = core.settings;
    // Fills all 640000 positions with 2, 4, 6 and so on, so the list is full and sorted.
    for (int32_t i = 1; i <= MAX_CHAPTERS; ++i) s.chapters[static_cast<std::size_t>(i)] = i * 2;
    s.chapter_count = MAX_CHAPTERS;
    const std::size_t capacity = s.chapters.capacity();
    // A full list ignores the add: the count, the contents, the vector's size and its capacity all
    // stay the same.
    EXPECT_EQ(edit_chapter_list(core, 3), 0);
    EXPECT_EQ(s.chapter_count, MAX_CHAPTERS);
    EXPECT_EQ(s.chapters[2], 4);
    EXPECT_EQ(s.chapters.size(), static_cast<std::size_t>(MAX_CHAPTERS) + 1);
    EXPECT_EQ(s.chapters.capacity(), capacity);
    // One removed makes room again.
    EXPECT_EQ(edit_chapter_list(core, -1), 0);
    // With 2 removed there is room again. The 3 sorts into first place, ahead of 4.
    EXPECT_EQ(edit_chapter_list(core, 3), 0);
    EXPECT_EQ(s.chapter_count, MAX_CHAPTERS);
    EXPECT_EQ(s.chapters[1], 3);
    EXPECT_EQ(s.chapters[2], 4);
}

TEST(SortChapters, AscendingOverPositionsOneToCount) {
    const V cases[] = {{},
                       {5},
                       {2, 1},
                       {1, 2},
                       {3, 3, 3},
                       {INT32_MAX, INT32_MIN, 0, -1, 1},
                       {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                       {1, 5, 1, 5, 1, 5, 2}};
    for (const V& c : cases) {
        // Sentinels surround the sorted part: -99 at index 0 and 77 in the two positions past the
        // count.
        std::vector<int32_t> storage(c.size() + 3, 77);
        storage[0] = -99;
        std::copy(c.begin(), c.end(), storage.begin() + 1);
        sort_chapters(storage, static_cast<int32_t>(c.size()));
        V expected = c;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(V(storage.begin() + 1, storage.begin() + 1 + static_cast<std::ptrdiff_t>(c.size())), expected);
        EXPECT_EQ(storage[0], -99);  // index 0 and the positions past count are not touched
        EXPECT_EQ(storage[c.size() + 1], 77);
        EXPECT_EQ(storage[c.size() + 2], 77);
    }

    std::mt19937 random(12345);
    for (int n : {3, 100, 1001, 65536}) {
        std::vector<int32_t> storage(static_cast<std::size_t>(n) + 1);
        // Values fall between -100 and 4899, so large lists hold many repeats and some negative
        // values.
        for (auto& v : storage) v = static_cast<int32_t>(random() % 5000) - 100;
        V expected(storage.begin() + 1, storage.end());
        std::sort(expected.begin(), expected.end());
        sort_chapters(storage, n);
        EXPECT_EQ(V(storage.begin() + 1, storage.end()), expected) << n;
    }
}

TEST(ChapterListBox, ClearAndFill) {
    Core core;
    core.source.frame_count = 100000;
    // Entries are right-aligned in eight columns; 12345678 fills all eight exactly.
    set_chapters(core, {7, 12345678, 99999});
    fill_chapter_list_box(core);
    EXPECT_EQ(core.ui.preview.entries(prv::CHAPTER_LIST),
              (std::vector<std::string>{"       7", "12345678", "   99999"}));
    EXPECT_EQ(chapter_entry_text(-3), "      -3");
    EXPECT_TRUE(core.ui.preview.snapshot(prv::CHAPTER_LIST).redraw);

    // Clearing resets the count, zeroes every position and empties the list box.
    clear_chapters(core);
    EXPECT_EQ(core.settings.chapter_count, 0);
    EXPECT_TRUE(tail_is_empty(core));
    EXPECT_EQ(core.settings.chapters[3], 0);
    EXPECT_EQ(core.ui.preview.entry_count(prv::CHAPTER_LIST), 0u);
}

}  // namespace
}  // namespace qv
