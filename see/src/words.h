#pragma once
// Lines of text in a picture, read by Tesseract's LSTM engine (English).

#include "entries.h"
#include "picture.h"

#include <memory>
#include <vector>

namespace see {

class TextReader {
public:
    TextReader();
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // One entry per line of text, in the engine's reading order; none when the engine
    // cannot be started. The engine is made on the first call and kept for later ones.
    std::vector<LineEntry> words(const Picture& picture);

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    bool engineFailed_ = false;
};

} // namespace see
