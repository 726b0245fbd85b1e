#include "answer.h"

#include "faces.h"
#include "load.h"
#include "words.h"

#include <exception>

namespace see {

Answer answer(const Request& request, Analyst& analyst) {
    if (!request.wellFormed()) return ErrorAnswer{kMalformed};
    std::optional<Picture> picture;
    if (!request.pathTooLong)
        picture = load(request.path, kMaxPixels,
                       request.asksForText() ? kTextPixels : kFacePixels);
    if (!picture) return ErrorAnswer{kUnreadable};
    // An analysis never fails a request: one that throws (out of memory inside an engine)
    // found nothing.
    const bool text = request.asksForText();
    try {
        if (text) return analyst.words(*picture);
        return analyst.faces(*picture);
    } catch (const std::exception&) {
        if (text) return std::vector<LineEntry>{};
        return std::vector<FaceEntry>{};
    }
}

} // namespace see
