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

// What a request that saw no data for too long, or ran past its whole limit, says.
inline QString timedOutText() {
    return QStringLiteral("The request timed out.");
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

// Text written by a peer (the editor's own "error" text), shown as it was written: only what
// could harm the display goes. Control characters and line breaks become one space between
// words (none at either end), bidi controls and other invisible format characters are
// dropped, ordinary spaces and punctuation stay as they are, and a text far longer than any
// real message is cut after `limit` characters, ending in "…". Nothing is added to it.
QString asWritten(const QString& text, qsizetype limit = 2000);

// A cleaned text that reads as a sentence: a full stop is added unless it already ends
// in one (or in "!", "?", "…", possibly before a closing quote or bracket). Another
// sentence can follow it directly.
QString sentence(const QString& text, qsizetype limit = 300);

// The user-facing description of the exception being handled; call only inside a catch
// block. A Problem's text is complete as it stands (our own sentence, or the editor's words
// as written); a library's description becomes a sentence(); anything not derived from
// std::exception gets a general sentence.
QString describeCurrent();

} // namespace vantrel
