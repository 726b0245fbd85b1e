#pragma once
// dlib's HOG features made with AVX2 where the processor has it: the same code, built for
// wider registers, so the same features to the bit (no fused multiply-add, which would
// round differently).

#include <cstdint>

namespace see::faces {

// Whether the search uses the AVX2 build: where the processor has it, unless
// useAvx2(false) (for tests of the portable build).
bool haveAvx2();
void useAvx2(bool use);

// The features dlib's extractor makes of a grey picture (`rows` x `cols` bytes, rows
// `stride` bytes apart) with cells of `cell` pixels and the given filter padding: the size
// of each of its 31 planes, and rows [from, to) of plane o copied to planes[o] (rows
// `planeStride` floats apart, the first of them at planes[o]). Nothing is copied when the
// picture has no features (rows and cols 0) or the rows lie outside them.
struct HogSize {
    long rows = 0, cols = 0;
};
HogSize hogAvx2(const std::uint8_t* pixels, long rows, long cols, long stride, int cell,
                int padRows, int padCols, long from, long to, float* const* planes,
                long planeStride);

} // namespace see::faces
