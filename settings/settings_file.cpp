/*
 * Holds the keyword table of the settings file and the lookups over it. Small constexpr builders
 * fill one entry per value kind: flags have no value, paths and numbers get a value window and an
 * error tag, and word keywords get a window plus a list of accepted words. The built-in matrix
 * words are built at compile time from the shared matrix names. The reader matches upper-cased
 * records against the table in table order. The writer takes each keyword's text and the room its
 * paths have from the same entries.
 */
#include "settings/settings_file.h"

#include <array>
#include <cstring>
#include <iterator>

#include "settings/matrix_names.h"

namespace qv {

namespace {

// "GOOD" reads as the same value as "NORM"; the reader maps 1, 2 and 4 to the fast, normal and
// best profiles, and no word gives 3.
constexpr WordInfo PROFILE_WORDS[] = {{"FAST", 1}, {"NORM", 2}, {"GOOD", 2}, {"BEST", 4}};
// Several spellings share one value, which is the AspectRatio number (1..4) that the reader casts
// directly.
constexpr WordInfo ASPECT_WORDS[] = {{"1:1", 1},  {"3:4", 2},    {"4:3", 2},   {"9:16", 3},
                                     {"16:9", 3}, {"2:21", 4},   {"1:2.21", 4}, {"2.21:1", 4}};
constexpr WordInfo CPU_WORDS[] = {{"AUTO", 0}, {"MMX", 1}, {"SSE2", 2}, {"SSE3", 3}};
constexpr WordInfo SCAN_WORDS[] = {{"ZIGZAG", 0}, {"ALT", 1}};
// The built-in matrices by their shown names, in selector order but "QVLOW" before "QV", so the
// longer name wins.
constexpr std::array<int, BUILTIN_MATRIX_COUNT> MATRIX_WORD_ORDER = {1, 2, 3, 12, 4,  5,
                                                                     6, 7, 8, 9,  10, 11};
// Entry i pairs the shown name of selector MATRIX_WORD_ORDER[i] with that selector; names are
// indexed from 0, hence selector - 1. At each column the reader tries the words in this order, so
// the first match wins.
constexpr std::array<WordInfo, BUILTIN_MATRIX_COUNT> MATRIX_WORDS = [] {
    std::array<WordInfo, BUILTIN_MATRIX_COUNT> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const int selector = MATRIX_WORD_ORDER[i];
        words[i] = {MATRIX_NAMES[static_cast<std::size_t>(selector - 1)].shown, selector};
    }
    return words;
}();

// The match length is the whole text, so every character of it must begin the record.
constexpr KeywordInfo flag(int code, const char* text) {
    return {code, text, std::char_traits<char>::length(text), ValueKind::flag, 0, 0, 0, nullptr, 0,
            nullptr};
}
constexpr KeywordInfo path(int code, const char* text, std::size_t first, std::size_t last,
                           const char* tag) {
    return {
        code, text, std::char_traits<char>::length(text), ValueKind::path, first, last, 0, nullptr,
        0,    tag};
}
// Every number window ends at column 80. The kind argument lets *CHAPTER read its count in the
// window and its values from the lines that follow.
constexpr KeywordInfo numbers(int code, const char* text, std::size_t first, const char* tag,
                              ValueKind kind = ValueKind::numbers) {
    return {code, text, std::char_traits<char>::length(text), kind, first, NUMBER_LAST_COLUMN, 0,
            nullptr, 0, tag};
}
template <typename Words>  // an array of WordInfo
constexpr KeywordInfo word(int code, const char* text, std::size_t first, std::size_t limit,
                           const Words& words) {
    // Starts from a flag entry for the code, text and match length, then adds the window, which
    // ends at column 79, and the word list; `words` points into a namespace-scope array.
    KeywordInfo k = flag(code, text);
    k.kind = ValueKind::word;
    k.first_column = first;
    k.last_column = 79;
    k.word_limit = limit;
    k.words = std::data(words);
    k.word_count = std::size(words);
    return k;
}

}  // namespace

// Entries stand in code order, because keyword_info indexes by code - 1; that order is also the
// match order. "*CQ " keeps its blank so "*CQ_MAXBITRATE" and the factor lines do not match it
// first. *CUSTOMMATRIX has no window: the reader reads its 128 values from the lines that follow.
const KeywordInfo KEYWORD_TABLE[kw::COUNT] = {
    path(kw::INFILE, "*INFILE", 9, 508, ": *INFILE too long  "),
    path(kw::OUTFILE, "*OUTFILE", 10, 509, ": *OUTFILE too long "),
    path(kw::LOGFILE, "*LOGFILE", 10, 509, ": *LOGFILE too long "),
    numbers(kw::FRAMES, "*FRAMES", 9, ": *FRAMES           "),
    numbers(kw::CQ, "*CQ ", 5, ": *CQ               "),
    numbers(kw::BITRATE, "*BITRATE", 10, ": *BITRATE          "),
    numbers(kw::MAXBITRATE, "*MAXBITRATE", 13, ": *MAXBITRATE       "),
    flag(kw::PREVIEW, "*PREVIEW"),
    word(kw::PROFILE, "*PROFILE", 10, 67, PROFILE_WORDS),
    word(kw::ASPECT, "*ASPECT", 9, 66, ASPECT_WORDS),
    numbers(kw::CQ_MAXBITRATE, "*CQ_MAXBITRATE", 16, ": *CQ_MAXBITRATE    "),
    flag(kw::LASTIFRAME, "*LASTIFRAME"),
    numbers(kw::CQ_PFACTOR, "*CQ_PFACTOR", 13, ": *CQ_PFACTOR       "),
    numbers(kw::CQ_BFACTOR, "*CQ_BFACTOR", 13, ": *CQ_BFACTOR       "),
    flag(kw::ADAPTIVEMATRIX, "*ADAPTIVEMATRIX"),
    flag(kw::PULLDOWN, "*PULLDOWN"),
    word(kw::CPU, "*CPU", 5, 67, CPU_WORDS),
    numbers(kw::GOP, "*GOP", 6, ": *GOP              "),
    numbers(kw::DC_PREC, "*DC_PREC", 10, ": *DC_PREC          "),
    word(kw::SCANMETHOD, "*SCANMETHOD", 12, 62, SCAN_WORDS),
    numbers(kw::TIMECODE, "*TIMECODE", 11, ": *TIMECODE         "),
    word(kw::MATRIX, "*MATRIX", 8, 65, MATRIX_WORDS),
    {kw::CUSTOMMATRIX, "*CUSTOMMATRIX", 13, ValueKind::following, 0, 0, 0, nullptr, 0,
     ": *CUSTOMMATRIX     "},
    numbers(kw::BIAS, "*BIAS", 7, ": *BIAS             "),
    flag(kw::CLOSEDGOPS, "*CLOSEDGOPS"),
    flag(kw::NOVBV, "*NOVBV"),
    flag(kw::NOSCD, "*NOSCD"),
    numbers(kw::CHAPTER, "*CHAPTER", 9, ": *CHAPTER          ", ValueKind::following),
    flag(kw::INTERLACED, "*INTERLACED"),
    flag(kw::TFF, "*TFF"),
    flag(kw::BFF, "*BFF"),
    numbers(kw::WAIT, "*WAIT", 7, ": *WAIT             "),
    flag(kw::NOSEQ_ENDCODE, "*NOSEQ_ENDCODE"),
    flag(kw::SHUTDOWN, "*SHUTDOWN"),
};

// The code must be 1..kw::COUNT; nothing checks it.
const KeywordInfo& keyword_info(int code) { return KEYWORD_TABLE[code - 1]; }

std::string_view keyword_text(int code) {
    // For example, "*CQ " becomes "*CQ".
    std::string_view text = keyword_info(code).match_text;
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Returns the first entry, in table order, whose match text begins the record. The size test keeps
// memcmp inside a short view.
const KeywordInfo* match_keyword(std::string_view upper_record) {
    if (upper_record.empty() || upper_record[0] != '*') return nullptr;
    for (const KeywordInfo& k : KEYWORD_TABLE) {
        if (upper_record.size() >= k.match &&
            std::memcmp(upper_record.data(), k.match_text, k.match) == 0)
            return &k;
    }
    return nullptr;
}

// For example, *INFILE gives 508 - 18 = 490 and *OUTFILE gives 509 - 18 = 491.
std::size_t path_room(int code) { return keyword_info(code).last_column - KEYWORD_FIELD; }

}  // namespace qv
