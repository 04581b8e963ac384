/*
 * Small text helpers for the settings code. They trim trailing spaces, cut text to a byte count,
 * map and compare case for ASCII letters only, split off a path's directory, format integers,
 * check for digits and shorten long paths by whole UTF-8 characters. Every non-ASCII byte passes
 * through the case functions unchanged.
 */
#include "settings/text.h"

#include <cstdio>
#include <vector>

namespace qv {

std::string_view trim_trailing(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    return text.substr(0, n);
}

std::string trimmed(std::string_view text) { return std::string(trim_trailing(text)); }

std::string fit(std::string_view text, std::size_t capacity) {
    // Cuts at a byte count, then trims: "abc   def" with capacity 5 gives "abc  ", then "abc".
    return trimmed(text.substr(0, capacity < text.size() ? capacity : text.size()));
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    // Sizes are compared first. Both sides are then mapped to upper case, so "Abc" equals "aBC",
    // but non-ASCII bytes must match exactly.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

std::string directory_part(std::string_view path) {
    std::string_view p = trim_trailing(path);
    std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return {};
    // Keeps the final slash: "a/b/c.d" gives "a/b/". A path without a slash gives an empty string.
    return std::string(p.substr(0, slash + 1));
}

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the UTF-8 character at the start of `text`; a byte that starts no valid character
// (a lone continuation byte, a cut-off or overlong sequence) is a character of its own.
std::size_t utf8_character_size(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t size = 1;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) second_low = 0xA0;   // overlong
        if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) second_low = 0x90;   // overlong
        if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
    }
    if (size == 1 || text.size() < size) return 1;
    // For E0 9F 80 the second byte is below 0xA0, so only the lead byte counts and the caller's
    // loop goes on from 9F.
    if (byte(1) < second_low || byte(1) > second_high) return 1;
    for (std::size_t i = 2; i < size; ++i)
        if (!is_continuation(byte(i))) return 1;
    return size;
}

}  // namespace

// Characters are UTF-8 characters, never split; a byte that starts no valid character counts as
// one.
std::string shorten_path(std::string_view path) {
    constexpr std::size_t HEAD = 5, TAIL = 32;
    std::string_view p = trim_trailing(path);
    std::vector<std::size_t> starts;  // byte offset of each character
    // Each step advances at least one byte, so the loop ends, and each offset is a character
    // start.
    for (std::size_t i = 0; i < p.size(); i += utf8_character_size(p.substr(i))) starts.push_back(i);
    if (starts.size() <= ENTRY_CAPACITY) return std::string(p);
    // starts[HEAD] is the sixth character's offset, so the head holds exactly five characters. The
    // tail holds the last 32 characters, giving 5 + 3 + 32 characters in all.
    std::string out(p.substr(0, starts[HEAD]));
    out += "...";
    out += p.substr(starts[starts.size() - TAIL]);
    return out;
}

std::string int_text(long long value) { return std::to_string(value); }

std::string right_aligned(long long value, int width) {
    std::string digits = std::to_string(value);
    // A number wider than width is never cut: right_aligned(-1234, 3) gives "-1234", and
    // right_aligned(42, 5) gives "   42".
    if (static_cast<int>(digits.size()) >= width) return digits;
    return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
}

bool all_digits(std::string_view text) {
    // Empty text, signs and spaces all fail.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace qv
