#pragma once

#include <functional>
#include <mutex>
#include <optional>

namespace vantrel {

// The microphone level between two readings. The samples queue notes each buffer's peak;
// the controller's tick takes the loudest since its last reading.
class Meter {
public:
    // The peak of one microphone buffer, or nothing when it could not be measured.
    void note(std::optional<float> peak);

    // The loudest peak since the last call, and starts over. When the latest buffer could
    // not be measured the level comes from `fallback` (the sound server's own meter, 0 to
    // 1); a missing or unusable fallback reads 0.
    float take(const std::function<std::optional<float>()>& fallback = {});

private:
    std::mutex heardLock;
    float heard = 0;
    bool measured = false;
};

} // namespace vantrel
