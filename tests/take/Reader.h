#pragma once

#include "Synth.h"

#include <string>
#include <vector>

namespace vantrel::test {

// What an independent reader (libavformat demuxing, libavcodec decoding) makes of a movie.
struct TrackInfo {
    std::string codec;   // "h264", "aac"
    std::string profile; // "High", "LC"
    std::string pixelFormat;
    int width = 0, height = 0;
    int rate = 0, channels = 0;
    int64_t bitrate = 0;
    std::string colour; // "primaries/transfer/matrix/range"
    double start = 0;   // presentation start, seconds
    double end = 0;     // presentation end (latest start plus its length), seconds
    int packets = 0;
    std::vector<double> times; // presentation times of the pictures, in order
    std::string settings;      // the x264 settings text in the first picture, if any
};

struct MovieInfo {
    bool ok = false;
    std::string error;
    double duration = 0; // as the container says
    int tracks = 0;
    std::vector<TrackInfo> video, audio;
    std::vector<std::string> brands; // top-level boxes in order ("ftyp", "moov", "mdat"…)
};

MovieInfo readMovie(const std::string& path);
// Whether the file's top-level boxes end exactly where the file ends (no torn last box).
bool endsOnWholeBox(const std::string& path);

// The picture on show at `seconds`, decoded and turned into RGB.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const;
    double mean() const; // mean of all RGB values
};
Frame pictureAt(const std::string& path, double seconds);
// Every picture with its presentation time.
std::vector<std::pair<double, Frame>> allPictures(const std::string& path);

// The whole sound track decoded, first channel, as the reader presents it (the encoder's
// priming cut by the edit list). `rate` receives the sample rate.
std::vector<float> soundOf(const std::string& path, int* rate = nullptr);

// Seeks the way a player does (to the key picture at or before `seconds`) and returns the
// time of the first picture read after it, or a negative number when seeking fails.
double seekLandsAt(const std::string& path, double seconds);

bool near(Rgb a, Rgb b, int tolerance = 24);

} // namespace vantrel::test
