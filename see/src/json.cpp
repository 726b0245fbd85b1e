/*
 * Writes each kind of answer as one compact JSON object. serialise visits the Answer variant and
 * calls the putEntries overload for lines, faces or an error, each appending to a single string.
 * The number writers return false for a NaN or infinity, which abandons the whole answer.
 * answerLine then falls back to kUnwritableLine. Text goes through putString, which escapes it and
 * repairs invalid UTF-8.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace see {
namespace {

// Appends `text` as a JSON string. Invalid UTF-8 becomes U+FFFD, one per maximal invalid
// subpart, as a UTF-8 decoder that repairs its input would give.
void putString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The UTF-8 encoding of U+FFFD.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    out += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += char(c);
                }
            }
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte.
        std::size_t len = 0;
        // A lead byte narrows its second byte's range. After E0 it must be A0..BF (no overlong
        // forms) and after ED it must be 80..9F (no surrogates). After F0 it must be 90..BF, and
        // after F4 it must be 80..8F (nothing past U+10FFFF). C0, C1, F5..FF and stray
        // continuation bytes leave len at 0.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // good counts the lead byte plus each valid continuation byte that follows, stopping at
        // the end of the text.
        std::size_t good = 1;
        while (good < len && i + good < n) {
            const unsigned char b = s[i + good];
            const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++good;
        }
        if (good == len)
            out.append(text.substr(i, len));
        else
            out += kReplacement;
        // Advancing by good rather than len re-reads the byte that broke the sequence as a new
        // start. For example, E2 82 41 gives good 2, one U+FFFD, then 'A'. A truncated E2 82 at
        // the end gives a single U+FFFD.
        i += good;
    }
    out += '"';
}

bool putNumber(std::string& out, double value) {
    if (!std::isfinite(value)) return false;
    char buffer[32];
    // to_chars without a format gives the shortest text that reads back to the same double, which
    // fits in 32 chars.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
    return true;
}

bool putMember(std::string& out, std::string_view name, double value) {
    out += '"';
    out += name;
    out += "\":";
    return putNumber(out, value);
}

bool putBox(std::string& out, double x, double y, double w, double h) {
    if (!putMember(out, "x", x)) return false;
    out += ',';
    if (!putMember(out, "y", y)) return false;
    out += ',';
    if (!putMember(out, "w", w)) return false;
    out += ',';
    return putMember(out, "h", h);
}

bool putEntries(std::string& out, const std::vector<LineEntry>& lines) {
    out += "{\"lines\":[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineEntry& e = lines[i];
        if (i > 0) out += ',';
        out += "{\"text\":";
        putString(out, e.text);
        out += ',';
        if (!putBox(out, e.x, e.y, e.w, e.h)) return false;
        out += ',';
        if (!putMember(out, "conf", e.conf)) return false;
        out += '}';
    }
    out += "]}";
    return true;
}

bool putEntries(std::string& out, const std::vector<FaceEntry>& faces) {
    out += "{\"faces\":[";
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const FaceEntry& e = faces[i];
        if (i > 0) out += ',';
        out += '{';
        if (!putBox(out, e.x, e.y, e.w, e.h)) return false;
        out += ',';
        if (!putMember(out, "sharp", e.sharp)) return false;
        // An absent quality leaves the member out instead of writing null.
        if (e.quality) {
            out += ',';
            if (!putMember(out, "quality", *e.quality)) return false;
        }
        out += '}';
    }
    out += "]}";
    return true;
}

bool putEntries(std::string& out, const ErrorAnswer& error) {
    out += "{\"error\":";
    putString(out, error.message);
    out += '}';
    return true;
}

} // namespace

std::optional<std::string> serialise(const Answer& answer) {
    std::string out;
    // On failure, whatever was appended before the bad number is discarded with out.
    const bool ok = std::visit([&](const auto& value) { return putEntries(out, value); }, answer);
    if (!ok) return std::nullopt;
    return out;
}

std::string answerLine(const Answer& answer) {
    if (auto text = serialise(answer)) return std::move(*text);
    return std::string(kUnwritableLine);
}

} // namespace see
