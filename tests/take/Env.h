#pragma once

#include "take/Tuning.h"

#include <QString>
#include <string>

namespace vantrel::test {

// Everything logged so far by this process.
QString logText();
// How many log lines contain `text`.
int logLines(const QString& text);

// A writer fed faster than real time: it waits for room rather than refusing, and encodes
// as it would on a two-core machine.
inline Tuning offline() {
    Tuning t;
    t.waitForRoom = true;
    t.preset = "ultrafast";
    t.cores = 2;
    return t;
}

// Where the test programs of this folder are.
std::string helper(const char* name);

} // namespace vantrel::test
