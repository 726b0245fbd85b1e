#pragma once

#include "Server.h"
#include "base/Config.h"
#include "take/Result.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace vantrel {

// What the editor made of a handed-over take: the project that now holds the recording
// (project mode) or its answer describing the new take (layer mode).
struct Saved {
    std::optional<QString> project;
    std::optional<QJsonObject> asset;

    // "project" and "asset", each only when present.
    QJsonObject keys() const;
};

// Hands the finished take to the editor, one request at a time. A step that fails after
// the editor began receiving is followed by a discard call (whose own outcome is ignored)
// and then rethrown, so the caller always sees the failing step's error. The take folder
// is never touched. `server` must outlive the task.
QCoro::Task<Saved> save(TakeResult result, Config config, Server& server);

// Whether an id may stand as one segment of a path: 1 to 40 ASCII letters, digits, "_" or
// "-", the rule the editor's own identifiers follow on the command line (a project the
// editor names here is one it may later pass back as --into or --fill).
bool isToken(const QString& id);

// A new take id: 8 characters from a-z and 0-9, from the system's secure random source.
QString takeId();

} // namespace vantrel
