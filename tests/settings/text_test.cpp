#include "settings/text.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(ShortenPath, FortyCharactersStayWholeLongerOnesKeepHeadAndTail) {
    std::string forty(40, 'a');
    EXPECT_EQ(shorten_path(forty), forty);
    EXPECT_EQ(shorten_path(forty + "   "), forty);  // trailing blanks do not count

    std::string p = "/home/user/videos/holiday/2024/summer.d2v";  // 41 characters
    ASSERT_EQ(p.size(), 41u);
    std::string s = shorten_path(p);
    EXPECT_EQ(s.size(), 40u);
    EXPECT_EQ(s, "/home..." + p.substr(p.size() - 32));
}

// Paths are shown by characters, not bytes: a multi-byte character counts once and is never
// split, and a byte that starts no valid character counts as one of its own.
TEST(ShortenPath, CountsAndCutsUtf8Characters) {
    const std::string e_acute = "\xC3\xA9";     // two bytes
    const std::string euro = "\xE2\x82\xAC";   // three bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
    struct Case {
        std::string path;
        std::string shown;
    };
    const std::string tail32 = std::string(31, 't') + e_acute;  // 32 characters
    const Case cases[] = {
        // 40 characters, 41 bytes: whole.
        {"/home/" + e_acute + std::string(33, 'a'), "/home/" + e_acute + std::string(33, 'a')},
        // 41 characters; the head's fifth character is two bytes: kept whole.
        {"/hom" + e_acute + std::string(4, 'x') + tail32, "/hom" + e_acute + "..." + tail32},
        // the tail starts with a three-byte character: kept whole.
        {std::string(9, 'h') + euro + std::string(31, 't'),
         "hhhhh..." + euro + std::string(31, 't')},
        {std::string(9, 'h') + clef + std::string(31, 't'),
         "hhhhh..." + clef + std::string(31, 't')},
        // lone continuation bytes and a cut-off lead byte count one each.
        {std::string(36, 'a') + "\x80\x80\xC3" + "b", std::string(36, 'a') + "\x80\x80\xC3" + "b"},
        {std::string(37, 'a') + "\x80\x80\xC3" + "b",
         "aaaaa..." + std::string(28, 'a') + "\x80\x80\xC3" + "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(shorten_path(c.path), c.shown) << c.path;
}

TEST(TextHelpers, FoldingFittingAndFolders) {
    EXPECT_EQ(to_upper_ascii("mpeg-2 \xC3\xA9x"), "MPEG-2 \xC3\xA9X");  // non-ASCII bytes untouched
    EXPECT_EQ(to_lower_ascii("QV.INI"), "qv.ini");
    EXPECT_TRUE(equals_ignore_case("*BitRate", "*BITRATE"));
    EXPECT_FALSE(equals_ignore_case("*BITRATE", "*BITRAT"));

    EXPECT_EQ(fit(std::string(600, 'x'), PATH_CAPACITY).size(), 512u);
    EXPECT_EQ(fit_entry("12345   "), "12345");
    EXPECT_EQ(fit_entry(std::string(39, 'a') + "  b"), std::string(39, 'a'));

    EXPECT_EQ(directory_part("/opt/qv/QVgui"), "/opt/qv/");
    EXPECT_EQ(directory_part("QVgui"), "");
    EXPECT_EQ(directory_part(""), "");
    EXPECT_EQ(right_aligned(42, 8), "      42");
    EXPECT_EQ(right_aligned(123456789, 8), "123456789");
}

}  // namespace
}  // namespace qv
