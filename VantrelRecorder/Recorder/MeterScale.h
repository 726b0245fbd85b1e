#pragma once

namespace vantrel {

// The level meter reads a 54 dB scale: -54 dB and below is 0, full scale is 1.
float meterTarget(float level);

// The meter jumps up at once and falls by at most 0.05 a tick.
float meterStep(float meter, float level);

// The synthetic level of the test mode at t seconds since 1 January 2001: wanders between
// 0.14 and 0.24.
float testLevel(double t);

} // namespace vantrel
