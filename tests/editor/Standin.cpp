/*
 * Runs the Standin program as a child process on port 0 with a private store directory and learns
 * its address from the first line it prints. Construction blocks until that address is known and
 * throws std::runtime_error on any failure. reset, fail, state and makeProject each make one
 * request through call. stop ends the process, forcibly if it will not end by itself.
 */
#include "Standin.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <stdexcept>

namespace vantrel::test {

Standin::Standin() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(STANDIN_PATH), {QStringLiteral("--port"), QStringLiteral("0"),
                                                  QStringLiteral("--store"), dir_.path()});
    if (!process_.waitForStarted(5000)) throw std::runtime_error("the stand-in did not start");
    // canReadLine waits for a complete line, so a partly written address is never parsed. Each
    // wait gives up after 5 s.
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(5000))
            throw std::runtime_error("the stand-in did not say where it listens");
    const QString first = QString::fromUtf8(process_.readLine());
    const auto match =
        QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)")).match(first);
    if (!match.hasMatch())
        throw std::runtime_error("unexpected first line: " + first.toStdString());
    base_ = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(match.captured(1)));
}

Standin::~Standin() {
    stop();
}

bool Standin::stop() {
    if (process_.state() == QProcess::NotRunning) return false;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished();
        return false;
    }
    // True only when the process exited by itself with code 0 after terminate. A kill, a crash, or
    // a second call after the process has ended all give false.
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

void Standin::reset() {
    const auto a = call("POST", url("/control/reset"), "application/json", "{}");
    if (a.status != 200) throw std::runtime_error("reset failed");
}

void Standin::fail(const QJsonObject& fault) {
    const auto a = call("POST", url("/control/fail"), "application/json",
                        QJsonDocument(fault).toJson(QJsonDocument::Compact));
    if (a.status != 200) throw std::runtime_error("fault refused: " + a.body.toStdString());
}

QJsonObject Standin::state() {
    return call("GET", url("/state")).json();
}

QString Standin::makeProject(const QString& filename) {
    const auto a = call("POST", url("/api/projects"), "application/json",
                        QJsonDocument(QJsonObject{{"filename", filename}}).toJson());
    // An answer without an "id" string gives an empty string, not an exception.
    return a.json().value("id").toString();
}

} // namespace vantrel::test
