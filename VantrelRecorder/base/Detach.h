#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vantrel {

// Lets a started coroutine run on with nobody awaiting it. Whatever escapes it is logged
// with `what`, so such a failure is never lost silently, and the call site says plainly
// that nothing waits for the result.
void detach(QCoro::Task<> task, QString what);

} // namespace vantrel
