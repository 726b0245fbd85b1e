#pragma once

#include "Take.h"
#include "media/SerialQueue.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace vantrel {

// Halts the take on the samples queue, then finishes the main movie and then the screen
// movie on a worker thread, without blocking the awaiting thread.
QCoro::Task<Take::Result> finish(std::shared_ptr<Take> take, SerialQueue& queue);

// The same, the movies finished on the calling thread. For an ending without an event loop
// (the display gone): needs nothing of the caller's thread but the samples queue.
Take::Result finishNow(std::shared_ptr<Take> take, SerialQueue& queue);

} // namespace vantrel
