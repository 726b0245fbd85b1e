// A cut-out line made into the network's input, as the engine prepares a line.

#include "linemodel.h"
#include "squash.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>

namespace see::lines {

// Reads one cut-out line: it is brought to 8 bits, scaled to the network's input height, made grey
// and written as int8 input to `forward`, whose per-step outputs `decode` turns into text. A black
// level taken from the local minima of the middle row maps to -127 and a white level from its
// local maxima maps to +127. For example, with black 40 and white 200 the contrast is 80, so a
// pixel of 120 becomes 0. Any failing or too-small step returns an empty LineText.
LineText LineReader::read(Pix* line) {
    LineText result;
    if (!line) return result;
    const int height = pixGetHeight(line);
    if (height <= 0 || pixGetWidth(line) <= 0) return result;
    // As the engine prepares a line: scaled to the network's height in colour, then grey.
    // The caller's picture is only read (no clone: its reference count is not atomic).
    Pix* converted = pixGetDepth(line) < 8 ? pixConvertTo8(line, 0) : nullptr;
    Pix* source = converted ? converted : line;
    const float factor = float(model_->inputHeight()) / float(height);
    Pix* scaled = pixScale(source, factor, factor);
    pixDestroy(&converted);
    if (!scaled) return result;
    Pix* grey = pixGetDepth(scaled) == 8 && !pixGetColormap(scaled) ? pixClone(scaled)
                                                                     : pixConvertTo8(scaled, 0);
    pixDestroy(&scaled);
    if (!grey) return result;
    const int w = pixGetWidth(grey), h = pixGetHeight(grey);
    const int minWidth = model_->xScale();
    // Rounding in pixScale can miss the model's height, and the width must exceed the network's x
    // reduction; either way nothing is read.
    if (w <= minWidth || h < minWidth || h != model_->inputHeight()) {
        pixDestroy(&grey);
        return result;
    }
    // Black and white from the local extremes along the middle row.
    const l_uint32* data = pixGetData(grey);
    const int wpl = pixGetWpl(grey);
    std::array<int, 256> mins{}, maxes{};
    int minCount = 0, maxCount = 0;
    {
        const l_uint32* row = data + std::size_t(h / 2) * std::size_t(wpl);
        if (w >= 3) {
            int prev = GET_DATA_BYTE(row, 0), curr = GET_DATA_BYTE(row, 1);
            for (int x = 1; x + 1 < w; ++x) {
                const int next = GET_DATA_BYTE(row, x + 1);
                // A value is an extreme when it is level with one neighbour and beyond the other,
                // or beyond both; in 50,30,30,60 both 30s count as minima.
                if ((curr < prev && curr <= next) || (curr <= prev && curr < next))
                    ++mins[std::size_t(curr)], ++minCount;
                if ((curr > prev && curr >= next) || (curr >= prev && curr > next))
                    ++maxes[std::size_t(curr)], ++maxCount;
                prev = curr;
                curr = next;
            }
        }
    }
    // With no extremes (a flat row, or w < 3) the percentiles come out as black 1 and white 256.
    if (minCount == 0) mins[0] = 1, minCount = 1;
    if (maxCount == 0) maxes[255] = 1, maxCount = 1;
    const auto percentile = [](const std::array<int, 256>& counts, int total, double share) {
        // Returns the upper edge of the bin where the running count reaches the share,
        // interpolated: mins[10]=2, mins[20]=2 at share 0.25 give target 1 and 11 - (2-1)/2 =
        // 10.5.
        double target = std::clamp(share * total, 1.0, double(total));
        int sum = 0, index = 0;
        while (index < 256 && sum < target) sum += counts[std::size_t(index++)];
        if (index == 0) return 0.0;
        return index - (sum - target) / counts[std::size_t(index - 1)];
    };
    const float black = float(percentile(mins, minCount, 0.25));
    const float white = float(percentile(maxes, maxCount, 0.75));
    float contrast = (white - black) / 2.0f;
    if (contrast <= 0.0f) contrast = 1.0f;
    input_.shape(h, w, 1);
    for (int y = 0; y < h; ++y) {
        const l_uint32* row = data + std::size_t(y) * std::size_t(wpl);
        std::int8_t* o = input_.at(y, 0);
        for (int x = 0; x < w; ++x) {
            const float value = (float(GET_DATA_BYTE(row, x)) - black) / contrast - 1.0f;
            o[x] = std::int8_t(std::clamp(roundedInt(128.0f * value), -127, 127));
        }
    }
    pixDestroy(&grey);
    int steps = 0;
    const std::vector<float>& probs = forward(input_, &steps);
    return decode(probs, steps);
}

} // namespace see::lines
