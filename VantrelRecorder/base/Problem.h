#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace vantrel {

// Every failure a user may see is an exception whose what() is the complete sentence shown
// in the panel. `Problem` carries the recorder's own sentences; platform failures (network,
// files) are thrown as `PlatformError` with the library's own readable description.
class Problem : public std::runtime_error {
public:
    explicit Problem(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// What a call says when the editor keeps it waiting past its limit (see Server).
inline QString timedOutText() {
    return QStringLiteral("Vantrel stopped answering.");
}

// What an answer longer than the editor ever gives (1 MiB) says; it is not read further.
inline QString tooLongText() {
    return QStringLiteral("Vantrel's answer was longer than 1 MB, so the recorder stopped reading it.");
}

// The user-facing description of any error.
inline QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Text from outside (a server's answer, a library's message) made fit for one line of the
// panel or the log: control characters and line breaks become single spaces, bidi
// controls and other invisible format characters are dropped, and the rest is cut after
// at most `limit` characters, at a word where there is one, ending in "…".
QString cleaned(const QString& text, qsizetype limit = 200);

// A cleaned text that reads as a sentence: a full stop is added unless it already ends
// in one (or in "!", "?", "…", possibly before a closing quote or bracket). Another
// sentence can follow it directly.
QString sentence(const QString& text, qsizetype limit = 300);

// The user-facing description of the exception being handled, as a sentence(); call only
// inside a catch block. Anything not derived from std::exception gets a general sentence.
QString describeCurrent();

} // namespace vantrel
