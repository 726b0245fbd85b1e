#include "faces_avx2.h"

// Everything the dlib headers include from the standard library comes first, built as usual;
// only dlib's own code below is built for AVX2, in a namespace of its own so that none of
// it is mistaken by the linker for the same templates built for every processor.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <exception>
#include <functional>
#include <iomanip>
#include <iosfwd>
#include <iostream>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")
#define DLIB_HAVE_AVX
#define DLIB_HAVE_AVX2
#define dlib vantrel_see_dlib_avx2
#include <dlib/image_transforms/fhog.h>

namespace dlib {
// A grey picture held elsewhere, in dlib's generic image interface.
struct GreyRows {
    const unsigned char* data;
    long nr, nc, stride;
};
template <> struct image_traits<GreyRows> {
    typedef unsigned char pixel_type;
};
inline long num_rows(const GreyRows& g) { return g.nr; }
inline long num_columns(const GreyRows& g) { return g.nc; }
inline const void* image_data(const GreyRows& g) { return g.data; }
inline long width_step(const GreyRows& g) { return g.stride; }
} // namespace dlib

namespace see::faces {

HogSize hogAvx2(const std::uint8_t* pixels, long rows, long cols, long stride, int cell,
                int padRows, int padCols, long from, long to, float* const* planes,
                long planeStride) {
    dlib::array<dlib::array2d<float>> hog;
    dlib::extract_fhog_features(dlib::GreyRows{pixels, rows, cols, stride}, hog, cell, padRows,
                                padCols);
    if (hog.size() == 0) return {};
    HogSize size{hog[0].nr(), hog[0].nc()};
    from = std::max(0L, from);
    to = std::min(to, size.rows);
    for (unsigned long o = 0; o < hog.size(); ++o)
        for (long r = from; r < to; ++r)
            std::memcpy(planes[o] + (r - from) * planeStride, &hog[o][r][0],
                        sizeof(float) * std::size_t(size.cols));
    return size;
}

} // namespace see::faces
#undef dlib
#pragma GCC pop_options

namespace see::faces {
namespace {
std::atomic<bool> wanted{true};
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have && wanted.load(std::memory_order_relaxed);
}

void useAvx2(bool use) { wanted = use; }
} // namespace see::faces
