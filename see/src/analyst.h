#pragma once
// The analyses an answer needs, behind an interface so that the request loop can be tested
// with stand-ins.

#include "entries.h"
#include "picture.h"

#include <vector>

namespace see {

class Analyst {
public:
    virtual ~Analyst() = default;
    // The lines of text in the picture, possibly none. Never fails.
    virtual std::vector<LineEntry> words(const Picture& picture) = 0;
    // The faces in the picture, possibly none. Never fails.
    virtual std::vector<FaceEntry> faces(const Picture& picture) = 0;
};

} // namespace see
