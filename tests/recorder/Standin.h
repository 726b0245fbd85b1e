#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace vantrel::test {

// vantrel-editor-standin on a free loopback port with a store of its own.
class Standin {
public:
    Standin();
    ~Standin();

    const QUrl& base() const { return base_; }
    QString store() const { return dir_.path(); }
    // {"step": ..., "status": ..., "error": ..., "times": ...}
    void fail(const QJsonObject& fault);
    QJsonObject state();
    // The reports a session received, oldest first.
    QJsonArray reports(const QString& session);
    // Makes a project the way the editor would and gives its id.
    QString makeProject();
    // How many requests went to this path prefix.
    int requests(const QString& prefix);

private:
    QJsonObject call(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    QTemporaryDir dir_;
    QProcess process_;
    QUrl base_;
};

} // namespace vantrel::test
