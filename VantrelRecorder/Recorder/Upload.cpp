// Handing a finished take over to the editor, and the session reports.

#include "TakeFolder.h"
#include "base/Messages.h"
#include "Recorder.h"
#include "Reports.h"

#include "base/Detach.h"
#include "base/Problem.h"
#include "editor/Save.h"
#include "editor/Server.h"
#include "base/Log.h"

#include <QDir>
#include <QJsonObject>
#include <QPointer>

namespace vantrel {

void Recorder::upload() {
    if (!result_ || !enter(Action::handOver)) return;
    setError(QString());
    detach(handOver(*result_), QStringLiteral("the hand-over"));
}

QCoro::Task<> Recorder::handOver(TakeResult result) {
    QPointer<Recorder> self(this);
    // Known while it runs, so that leaving can stop it; cleared however it ends.
    struct Running {
        QPointer<Recorder> self;
        ~Running() {
            if (self) self->handingOver_ = false;
        }
    } running{self};
    handingOver_ = true;
    const std::shared_ptr<Server> server = server_;
    std::optional<Saved> saved;
    QString reason;
    // The destination is the one chosen in the panel, not the one the recorder started with.
    Config config = config_;
    config.layer = layer_;
    try {
        QCoro::Task<Saved> saving = parts_.save(result, config, *server);
        saved = co_await saving;
    } catch (...) {
        reason = describeCurrent();
    }
    if (!self) co_return;

    if (!saved) {
        enter(Action::handOverFailed);
        keepAwake(false);
        fail(text::notTaken(reason, recordingsPlace(config_.test)));
        co_return;
    }

    QDir(result.dir).removeRecursively();
    done_ = true;
    keepAwake(false);
    QCoro::Task<> told = send(QStringLiteral("done"), saved->keys());
    co_await told;
    if (!self) co_return;
    log(QStringLiteral("saved: ") + saved->project.value_or(QStringLiteral("layer")));
    if (!config_.session && !config_.test && saved->project) {
        const QUrl page = config_.server.resolved(QUrl(QStringLiteral("/#/p/") + *saved->project));
        if (page.isValid()) parts_.openUrl(page);
    }
    parts_.quit();
}

QCoro::Task<> Recorder::send(QString state, QJsonObject keys) {
    if (!config_.session || !reports_) co_return;
    keys.insert(QStringLiteral("state"), state);
    // The last word of the session lands after every report made before it.
    const bool last = state == QLatin1String("done") || state == QLatin1String("closed");
    QCoro::Task<> sent = last ? reports_->sendLast(std::move(keys)) : reports_->send(std::move(keys));
    co_await sent;
}

void Recorder::report() {
    if (done_ || closing_) return;
    QString state;
    switch (phase_) {
    case Phase::setup:
    case Phase::starting:
    case Phase::countdown:
        state = QStringLiteral("open");
        break;
    case Phase::recording:
    case Phase::paused:
        state = QStringLiteral("recording");
        break;
    case Phase::saving:
    case Phase::failed:
        state = QStringLiteral("saving");
        break;
    }
    detach(send(state, {}), QStringLiteral("the state report"));
}

} // namespace vantrel
