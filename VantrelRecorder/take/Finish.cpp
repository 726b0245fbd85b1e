#include "Finish.h"

#include "MovieWriter.h"
#include "editor/Problem.h"
#include "main/Log.h"
#include "media/Await.h"

namespace vantrel {

QCoro::Task<Take::Result> finish(std::shared_ptr<Take> take, SerialQueue& queue) {
    // From here on no sample reaches the writers.
    const Take::Halted halted = queue.syncResult([&take] { return take->halt(); });
    if (!halted.main) throw Problem(QStringLiteral("Nothing was recorded."));

    // The writers stay alive in `halted`; the lambdas hold plain pointers, since g++ 12 may
    // destroy a temporary of a co_await expression twice.
    MovieWriter* main = halted.main.get();
    const MediaTime end = halted.end;
    co_await offThread([main, end] { main->finish(end); });

    Take::Result result;
    result.main = main->url();
    result.dir = take->dir();
    if (MovieWriter* second = halted.second.get()) {
        // A screen movie that cannot be finished costs only the screen movie.
        try {
            co_await offThread([second, end] { second->finish(end); });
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
