#pragma once

#include <chrono>
#include <string>

namespace vantrel {

// Choices a movie writer normally makes for itself; tests and benchmarks pin them.
struct Tuning {
    // Extra time spent on every picture on the encoder thread: makes a slow encoder.
    std::chrono::microseconds pictureDelay{0};
    std::string preset;   // x264 preset; empty: chosen from the picture size and the cores
    int cores = 0;        // 0: the cores this process may run on
    bool hardware = true; // use a VA-API encoder when one works
    // append() waits for room instead of refusing: for feeding faster than real time
    // (tests, benchmarks), never for recording.
    bool waitForRoom = false;
    // Movie time gathered before the file gets the next fragment: what a crash may lose,
    // beside what the encoders hold. Benchmarks weigh other lengths.
    std::chrono::microseconds fragment{250'000};
};

} // namespace vantrel
