#include "answer.h"

#include "load.h"

namespace see {

Answer answer(const Request& request, Analyst& analyst) {
    if (!request.wellFormed()) return ErrorAnswer{kMalformed};
    std::optional<Picture> picture;
    if (!request.pathTooLong) picture = load(request.path);
    if (!picture) return ErrorAnswer{kUnreadable};
    if (request.asksForText()) return analyst.words(*picture);
    return analyst.faces(*picture);
}

} // namespace see
