#include "TakeFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace vantrel {

QString takeFolderName(const QString& stamp, int64_t secondsSince1970) {
    return stamp + QLatin1Char(' ') + QString::number(secondsSince1970 % 100000);
}

QString takeBaseFolder(bool test) {
    if (test) return QDir(QDir::tempPath()).filePath(QStringLiteral("vantrel-recorder-test"));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation))
        .filePath(QStringLiteral("Vantrel Recordings"));
}

} // namespace vantrel
