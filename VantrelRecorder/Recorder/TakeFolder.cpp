/*
 * Names take folders and says where they are kept, either as a real path or as the words the user
 * sees in a file manager.
 */
#include "TakeFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vantrel {

QString takeFolderName(const QString& stamp, int64_t secondsSince1970) {
    // 1700012345 seconds give "12345", and 1700000042 gives "42", with no padding.
    return stamp + QLatin1Char(' ') + QString::number(secondsSince1970 % 100000);
}

QString takeBaseFolder(bool test) {
    if (test) return QDir(QDir::tempPath()).filePath(QStringLiteral("vantrel-recorder-test"));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation))
        .filePath(QStringLiteral("Vantrel Recordings"));
}

QString recordingsPlace(bool test) {
    // The test mode's folder has no name in the file manager's places: its path says it.
    if (test) return QDir::toNativeSeparators(takeBaseFolder(true));
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString name =
        QDir(videos) == QDir::home() || videos.isEmpty()
            ? QStringLiteral("your home folder")
            : QFileInfo(videos).fileName();
    return name + QStringLiteral(", Vantrel Recordings");
}

} // namespace vantrel
