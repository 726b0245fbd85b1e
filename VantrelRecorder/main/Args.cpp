/*
 * Keeps the command-line words after the program name and looks flags up among them by exact
 * match.
 */
#include "Args.h"

namespace vantrel {

Args::Args(const QStringList& tokens) : list(tokens.mid(1)) {}

Args::Args(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
}

bool Args::has(const QString& name) const {
    return list.contains(name);
}

std::optional<QString> Args::value(const QString& name) const {
    const qsizetype at = list.indexOf(name);
    // A name given as the last word has no value, so it yields nullopt.
    if (at < 0 || at + 1 >= list.size()) return std::nullopt;
    return list.at(at + 1);
}

} // namespace vantrel
