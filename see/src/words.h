#pragma once
// Lines of text in a picture: found by Tesseract's layout analysis, read by our own run of its
// English line network (linemodel.h), or by the engine itself when that cannot be loaded.

#include "entries.h"
#include "picture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace see {

// Pictures for reading are decoded at most this large: text in larger ones is large enough
// to stay readable, and the engine's copies of the page stay within memory.
inline constexpr std::int64_t kTextPixels = 24'000'000;

// Lines are read by engines on up to this many threads at once.
inline constexpr int kMaxThreads = 16;

class TextReader {
public:
    // `threads` engines read the lines of a picture side by side; 0 takes the cores the
    // process may run on (at most VANTREL_SEE_THREADS when that is set). The answer does
    // not depend on the number.
    explicit TextReader(int threads = 0);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // One entry per line of text, in the engine's reading order; none when the engine
    // cannot be started. Engines are made when first needed and kept for later calls.
    std::vector<LineEntry> words(const Picture& picture);

private:
    struct Engine;
    struct Reading; // one picture's reading, in named steps
    Engine* engine(std::size_t index); // made on first use; null when it cannot start
    // Runs `work` on up to `tasks` threads at once, each with an engine of its own; `work`
    // takes its tasks from a counter of its own. False when no engine could be started.
    bool inTeam(std::size_t tasks, const std::function<void(Engine&)>& work);

    int threads_;
    std::mutex enginesMutex_;
    std::vector<std::unique_ptr<Engine>> engines_;
};

} // namespace see
