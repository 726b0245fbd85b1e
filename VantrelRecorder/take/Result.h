#pragma once

#include <QString>
#include <optional>

namespace vantrel {

// What a finished take hands over: its movies, how they line up, and its folder.
struct TakeResult {
    QString main;                  // path of the finished main movie
    std::optional<QString> second; // path of the finished screen movie, if any
    double offset = 0;             // seconds the main movie begins later than the second
    QString dir;                   // the take folder
};

} // namespace vantrel
