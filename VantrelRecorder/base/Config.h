#pragma once

#include "Args.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace vantrel {

// Start-up configuration from the command line or an opening link. Invalid values fall
// back to the defaults silently.
struct Config {
    QUrl server{QStringLiteral("http://127.0.0.1:4747")};
    std::optional<QString> session;
    QString preset = QStringLiteral("camera");
    bool layer = false;
    std::optional<QString> into;
    std::optional<QString> fill;
    bool test = false;
    std::optional<double> auto_; // seconds; "auto" is a keyword here

    Config() = default;
    explicit Config(const Args& args);

    // Absent unless the link is one of the recorder's own with a possible port.
    static std::optional<Config> fromLink(const QUrl& link);

    // Options that rebuild this configuration when read back with Config(Args).
    QStringList arguments() const;

    bool operator==(const Config&) const = default;
};

} // namespace vantrel
