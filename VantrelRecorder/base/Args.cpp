/*
 * Keeps the command-line tokens after the program path. has and value match whole tokens exactly,
 * case included. parseNumber accepts a number only if it fills the whole text.
 */
#include "Args.h"

#include <charconv>
#include <string>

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
    // Absent when name is the last token. The value may itself look like an option, such as
    // "--test".
    if (at < 0 || at + 1 >= list.size()) return std::nullopt;
    return list.at(at + 1);
}

std::optional<double> parseNumber(const QString& text) {
    std::string s = text.toStdString();
    std::string_view v = s;
    // std::from_chars rejects a leading '+', so one is stripped here first; "++1" and "+-1" are
    // still refused.
    if (!v.empty() && v.front() == '+') {
        v.remove_prefix(1);
        if (!v.empty() && (v.front() == '+' || v.front() == '-')) return std::nullopt;
    }
    if (v.empty()) return std::nullopt;
    double d = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // Trailing text, as in "3x" or "2 ", makes the whole reading fail.
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return d;
}

} // namespace vantrel
