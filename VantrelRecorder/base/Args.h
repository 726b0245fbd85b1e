#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vantrel {

// The command-line tokens after the program path.
struct Args {
    QStringList list;

    Args() = default;
    // Takes the whole command line; the first token (the program path) is dropped.
    explicit Args(const QStringList& tokens);
    Args(int argc, char** argv);

    bool has(const QString& name) const;
    // The token after the first occurrence of name (whatever it is), or absent when that
    // occurrence is the last token or there is none.
    std::optional<QString> value(const QString& name) const;
};

// The whole text as a floating-point number (optional sign, decimal or exponent form, inf,
// nan; no blanks), as options are read.
std::optional<double> parseNumber(const QString& text);

} // namespace vantrel
