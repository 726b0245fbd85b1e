/*
 * Reads back what this process has logged, for checks that count log lines, and builds the paths
 * of the helper programs under TAKE_HELPERS.
 */
#include "Env.h"

#include "base/Log.h"

#include <QFile>

namespace vantrel::test {

QString logText() {
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

int logLines(const QString& text) {
    int n = 0;
    // Each call rereads the whole log, so a count covers every line logged so far.
    for (const QString& line : logText().split('\n'))
        if (line.contains(text)) ++n;
    return n;
}

std::string helper(const char* name) {
    return std::string(TAKE_HELPERS) + "/" + name;
}

} // namespace vantrel::test
