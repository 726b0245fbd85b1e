#include "Problem.h"

#include <QList>

#include <algorithm>
#include <string>

namespace vantrel {

namespace {

// Characters that change the order or the look of what is around them without being seen:
// the bidi embeddings, overrides, isolates and marks among them.
bool invisible(char32_t c) {
    return QChar::category(c) == QChar::Other_Format;
}

// Characters that would break the line or move the cursor.
bool breaking(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

// Characters that are never shown: format characters, surrogates, non-characters.
bool dropped(char32_t c) {
    return invisible(c) || c == 0xfffe || c == 0xffff || (c >= 0xd800 && c < 0xe000);
}

// Cuts a text that ran past `limit` characters: at a word when one ends in the later half,
// else in the middle of one, ending in "…".
void cut(std::u32string& kept, qsizetype limit) {
    if (qsizetype(kept.size()) <= limit) return;
    kept.resize(size_t(limit - 1));
    const auto gap = kept.rfind(U' ');
    if (gap != std::u32string::npos && qsizetype(gap) > limit / 2) kept.resize(gap);
    while (!kept.empty() && kept.back() == U' ')
        kept.pop_back();
    kept += U'\u2026';
}

} // namespace

QString cleaned(const QString& text, qsizetype limit) {
    limit = std::max<qsizetype>(limit, 2);
    // One more than the limit tells that something is left over.
    std::u32string kept;
    bool space = false; // a blank is owed before the next visible character
    for (const char32_t c : text.toUcs4()) {
        if (dropped(c)) continue;
        if (breaking(c) || QChar::isSpace(c)) {
            space = !kept.empty();
            continue;
        }
        if (space) kept += U' ';
        space = false;
        kept += c;
        if (qsizetype(kept.size()) > limit) break;
    }
    cut(kept, limit);
    return QString::fromStdU32String(kept);
}

QString asWritten(const QString& text, qsizetype limit) {
    limit = std::max<qsizetype>(limit, 2);
    std::u32string kept;
    bool gap = false; // a control character stood here: one blank before the next word
    for (const char32_t c : text.toUcs4()) {
        if (dropped(c)) continue;
        if (breaking(c)) {
            gap = !kept.empty();
            continue;
        }
        if (gap && kept.back() != U' ' && c != U' ') kept += U' ';
        gap = false;
        kept += c;
        if (qsizetype(kept.size()) > limit) break;
    }
    cut(kept, limit);
    return QString::fromStdU32String(kept);
}

QString sentence(const QString& text, qsizetype limit) {
    QString out = cleaned(text, limit);
    if (out.isEmpty()) return QStringLiteral("An unexpected error happened.");
    qsizetype end = out.size();
    static const QString closing = QStringLiteral("\"')]»”’");
    while (end > 0 && closing.contains(out[end - 1]))
        --end;
    static const QString stops = QStringLiteral(".!?\u2026");
    if (end == 0 || !stops.contains(out[end - 1])) out += QLatin1Char('.');
    return out;
}

QString describeCurrent() {
    try {
        throw;
    } catch (const Problem& p) {
        return p.text();
    } catch (const std::exception& e) {
        return sentence(describe(e));
    } catch (...) {
        return QStringLiteral("An unexpected error happened.");
    }
}

} // namespace vantrel
