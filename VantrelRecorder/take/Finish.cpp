#include "Finish.h"

#include "MovieWriter.h"
#include "base/Problem.h"
#include "base/Log.h"
#include "media/Await.h"

namespace vantrel {

namespace {

Take::Halted halted(const std::shared_ptr<Take>& take, SerialQueue& queue) {
    // From here on no sample reaches the writers.
    Take::Halted halted = queue.syncResult([&take] { return take->halt(); });
    if (!halted.main) throw Problem(Problem::Kind::nothingRecorded);
    return halted;
}

// Both movies in one go, on whatever thread calls it: nothing in between needs the
// caller's event loop, so an ending without one can wait for a finishing in progress.
Take::Result movies(Take& take, MovieWriter* main, MovieWriter* second, MediaTime end) {
    struct Settle {
        Take& take;
        ~Settle() { take.settle(); }
    } settle{take};
    try {
        main->finish(end);
    } catch (...) {
        // On a full disk both movies fail: the one that failed first says why.
        const auto mainSince = main->brokenSince();
        const auto secondSince = second ? second->brokenSince() : std::nullopt;
        if (secondSince && (!mainSince || *secondSince < *mainSince))
            throw PlatformError(second->failure());
        throw;
    }
    Take::Result result;
    result.main = main->url();
    result.dir = take.dir();
    if (second) {
        // A screen movie that cannot be finished costs only the screen movie.
        try {
            second->finish(end);
            result.second = second->url();
            if (main->first() && second->first())
                result.offset = (*main->first() - *second->first()).seconds();
        } catch (const std::exception& e) {
            log(QStringLiteral("screen file not finished: ") + describe(e));
        }
    }
    return result;
}

} // namespace

QCoro::Task<Take::Result> finish(std::shared_ptr<Take> take, SerialQueue& queue) {
    const Take::Halted h = halted(take, queue);
    // g++ 12 destroys a temporary awaiter of a co_await expression twice: the awaiter is
    // named, and its function holds only plain pointers (the writers live in `h`, the take
    // in this frame).
    Take* t = take.get();
    MovieWriter* main = h.main.get();
    MovieWriter* second = h.second.get();
    const MediaTime end = h.end;
    auto finishing = offThread([t, main, second, end] { return movies(*t, main, second, end); });
    co_return co_await finishing;
}

Take::Result finishNow(std::shared_ptr<Take> take, SerialQueue& queue) {
    const Take::Halted h = halted(take, queue);
    return movies(*take, h.main.get(), h.second.get(), h.end);
}

} // namespace vantrel
