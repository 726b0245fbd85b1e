#include "Detach.h"

#include "Log.h"
#include "Problem.h"

namespace vantrel {

namespace {

QCoro::Task<> watch(QCoro::Task<> task, QString what) {
    try {
        co_await task;
    } catch (...) {
        log(QStringLiteral("%1 failed: %2").arg(what, describeCurrent()));
    }
}

} // namespace

void detach(QCoro::Task<> task, QString what) {
    watch(std::move(task), std::move(what));
}

} // namespace vantrel
