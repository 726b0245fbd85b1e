/*
 * Hands a take to the editor in one of two ways chosen by save(). intoLayer() uploads the main
 * recording as a take of an existing project and then finishes it. intoProject() fills a given
 * project or creates one, uploads the main and the optional second recording, and then finishes.
 * Each upload and finish is wrapped by orDiscard(), so a failure posts the matching discard path
 * before the error propagates.
 */
#include "Save.h"

#include "base/Problem.h"
#include "base/Log.h"

#include <QRandomGenerator>

#include <exception>
#include <type_traits>

namespace vantrel {

namespace {

// Tells the editor to throw away what it received; its failure changes nothing.
QCoro::Task<> discard(Server& server, QString path) {
    // The discard's own errors are swallowed, so the error rethrown afterwards is always the
    // step's.
    try {
        co_await server.post(path);
    } catch (...) {
    }
}

// Awaits one step; when it fails, sends the discard and then rethrows the step's error.
template <typename T> QCoro::Task<T> orDiscard(QCoro::Task<T> step, Server& server, QString undo) {
    // The error is stored and the discard awaited outside the handler, because co_await may not
    // appear inside a catch block.
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await step;
            co_return;
        } else {
            co_return co_await step;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await discard(server, undo);
    std::rethrow_exception(failure);
}

QCoro::Task<Saved> intoLayer(TakeResult result, QString project, QString name, Server& server) {
    // The project id is checked before any request, so a bad id sends nothing and needs no
    // discard.
    if (!isToken(project)) throw Problem(Problem::Kind::notAnAddress);
    const QString take = QStringLiteral("/api/projects/%1/takes/%2").arg(project, takeId());
    const QString undo = take + QStringLiteral("/discard");
    // Each call uses a fresh take id, and the discard path shares its prefix, so only this take is
    // thrown away.
    co_await orDiscard(server.send(result.main, take + QStringLiteral("?seq=0")), server, undo);
    const QJsonObject finish{{QStringLiteral("ext"), QStringLiteral("mp4")},
                             {QStringLiteral("name"), name}};
    QJsonObject asset =
        co_await orDiscard(server.post(take + QStringLiteral("/finish"), finish), server, undo);
    co_return Saved{std::nullopt, std::move(asset)};
}

QCoro::Task<Saved> intoProject(TakeResult result, Config config, QString name, Server& server) {
    QString project;
    if (config.fill) {
        project = *config.fill;
        if (!isToken(project)) throw Problem(Problem::Kind::notAnAddress);
    } else {
        QJsonObject body{{QStringLiteral("filename"), name}};
        if (config.into) body.insert(QStringLiteral("group"), *config.into);
        // Creating the project is not wrapped: a failure here comes before the editor received
        // anything, so no discard is sent.
        const QJsonObject made = co_await server.post(QStringLiteral("/api/projects"), body);
        const QJsonValue id = made.value(QStringLiteral("id"));
        // The id becomes one segment of every later path: anything but a plain token (such
        // as "../x" or "a?b") could address another resource, so it is refused, not encoded.
        if (!id.isString() || !isToken(id.toString())) throw Problem(Problem::Kind::noProject);
        project = id.toString();
    }

    const QString record = QStringLiteral("/api/projects/%1/record/").arg(project);
    // When filling, the project was there before this take and must stay.
    const QString undo =
        record + QStringLiteral("discard") + (config.fill ? QStringLiteral("?keep=1") : QString());
    co_await orDiscard(server.send(result.main, record + QStringLiteral("main?seq=0")), server,
                       undo);
    QJsonObject finish{{QStringLiteral("main"), QStringLiteral("mp4")}};
    // The offset and the second file's name are only sent with a second recording.
    if (result.second) {
        co_await orDiscard(server.send(*result.second, record + QStringLiteral("second?seq=0")),
                           server, undo);
        finish.insert(QStringLiteral("second"), QStringLiteral("mp4"));
        finish.insert(QStringLiteral("offset"), result.offset);
        finish.insert(QStringLiteral("secondName"), QStringLiteral("Screen.mp4"));
    }
    // The finish is wrapped as well, so a failed finish still discards the uploaded files.
    co_await orDiscard(server.post(record + QStringLiteral("finish"), finish), server, undo);
    co_return Saved{project, std::nullopt};
}

} // namespace

// Gives an empty object when neither field is set.
QJsonObject Saved::keys() const {
    QJsonObject out;
    if (project) out.insert(QStringLiteral("project"), *project);
    if (asset) out.insert(QStringLiteral("asset"), *asset);
    return out;
}

bool isToken(const QString& id) {
    // Each QChar is compared as a UTF-16 unit, so any non-ASCII character fails the check.
    if (id.isEmpty() || id.size() > 40) return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
              u == '_' || u == '-'))
            return false;
    }
    return true;
}

QString takeId() {
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    for (int i = 0; i < 8; ++i)
        id += QChar(chars[QRandomGenerator::system()->bounded(36)]);
    return id;
}

QCoro::Task<Saved> save(TakeResult result, Config config, Server& server) {
    const QString name = stamp() + QStringLiteral(".mp4");
    // Layer mode needs both layer and into; layer without into falls through to project mode,
    // where into names the group instead of the project.
    if (config.layer && config.into)
        co_return co_await intoLayer(std::move(result), *config.into, name, server);
    co_return co_await intoProject(std::move(result), std::move(config), name, server);
}

} // namespace vantrel
