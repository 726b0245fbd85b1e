#include "Finish.h"

#include "MovieWriter.h"
#include "base/Problem.h"
#include "base/Log.h"
#include "media/Await.h"

namespace vantrel {

QCoro::Task<Take::Result> finish(std::shared_ptr<Take> take, SerialQueue& queue) {
    // From here on no sample reaches the writers.
    const Take::Halted halted = queue.syncResult([&take] { return take->halt(); });
    if (!halted.main) throw Problem(QStringLiteral("Nothing was recorded."));

    // g++ 12 destroys a temporary awaiter of a co_await expression twice: the awaiters are
    // named, and their functions hold only plain pointers (the writers live in `halted`).
    MovieWriter* main = halted.main.get();
    const MediaTime end = halted.end;
    MovieWriter* second = halted.second.get();
    auto finishingMain = offThread([main, second, end] {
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
    });
    co_await finishingMain;

    Take::Result result;
    result.main = main->url();
    result.dir = take->dir();
    if (second) {
        // A screen movie that cannot be finished costs only the screen movie.
        try {
            auto finishingSecond = offThread([second, end] { second->finish(end); });
            co_await finishingSecond;
            result.second = second->url();
            if (main->first() && second->first())
                result.offset = (*main->first() - *second->first()).seconds();
        } catch (const std::exception& e) {
            log(QStringLiteral("screen file not finished: ") + describe(e));
        }
    }
    co_return result;
}

} // namespace vantrel
