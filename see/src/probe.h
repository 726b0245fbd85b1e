#pragma once

#include "analyst.h"
#include "faces.h"
#include "words.h"

namespace see {

// The real analyses: one text engine and one face detector for the life of the process.
class Probe : public Analyst {
public:
    std::vector<LineEntry> words(const Picture& picture) override { return text_.words(picture); }
    std::vector<FaceEntry> faces(const Picture& picture) override { return faces_.faces(picture); }

private:
    TextReader text_;
    FaceFinder faces_;
};

} // namespace see
