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

// The user-facing description of any error.
inline QString describe(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// The user-facing description of the exception being handled; call only inside a catch
// block. Anything not derived from std::exception gets a general sentence.
QString describeCurrent();

} // namespace vantrel
