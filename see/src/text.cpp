// Helpers for read text, shared by the reader, the page reading and see-lines.

#include "linemodel.h"

#include <algorithm>
#include <cctype>

namespace see::lines {

// A null pointer gives an empty string. Whitespace is trimmed at both ends, then inner line feeds
// become spaces, so a read text stays on one line.
std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte alone; the value is the lead's low bits followed by
        // six bits from each following byte, and a sequence cut off at the end keeps only the bits
        // present.
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? c : c & (0xFF >> (length + 1));
        for (int k = 1; k < length && i + std::size_t(k) < text.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3F);
        out.push_back(point);
        i += std::size_t(length);
    }
    return out;
}

} // namespace see::lines
