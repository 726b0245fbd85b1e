#pragma once

#include "Sample.h"
#include "SerialQueue.h"

#include <mutex>
#include <vector>

namespace vantrel {

// A synthetic camera, screen and microphone: pictures with a moving bar and a running
// clock, and a 440 Hz tone, delivered on the samples queue like any real source.
class TestFeed {
public:
    TestFeed(SerialQueue& queue, SampleSink sink);
    ~TestFeed();
    TestFeed(const TestFeed&) = delete;
    TestFeed& operator=(const TestFeed&) = delete;

    // Stops whatever runs, then starts a generator for each true argument.
    void start(bool camera, bool mic, bool screen);
    void stop();

    // One mono 48 kHz sound sample from values in -1…1: 32-bit float or 16-bit integer.
    static SampleRef sound(const std::vector<float>& samples, bool isFloat);

private:
    SerialQueue& queue_;
    SampleSink sink_;
    std::mutex lock_;
    std::vector<SerialQueue::TimerId> timers_;
};

} // namespace vantrel
