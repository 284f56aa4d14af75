#pragma once
// Run-time choice of the instruction set for the kernels that work on several
// independent values at once, and the small vector type they are written with.
//
// A vectorised kernel is written once, as a template on its lane width W, in a
// header whose contents sit in an anonymous namespace (so that no two translation
// units share a compiled copy of it). Each instruction-set level instantiates it in
// its own translation unit: W = 2 in the baseline one (SSE2 on x86-64, the generic
// code elsewhere), W = 4 in the one compiled for AVX2 (`*_avx2.cpp`). One function
// per kernel family asks simd_level() and calls one of the two.
//
// Every variant computes the same bits: a lane holds one independent value and
// takes exactly the IEEE operations of the scalar code, rounded as they are. No
// variant may fuse a multiply and an add (the AVX2 units are built with -mavx2
// and without -mfma, and -ffp-contract=off holds everywhere).

#include <cstddef>
#include <cstring>
#include <vector>

namespace quorix::core {

enum class SimdLevel { baseline, avx2 };

// The level of this process: avx2 when this build holds the AVX2 variants (an
// x86-64 build whose dispatch is not capped at the baseline) and the processor and
// operating system support AVX2, else baseline. Decided from the CPU alone, at the
// first call; reads no settings.
SimdLevel simd_level();

// Every level this build can run on this machine, baseline first: what tests
// compare against the literal code.
std::vector<SimdLevel> available_simd_levels();

// A printable name, for test messages.
const char* simd_level_name(SimdLevel level);

template <std::size_t W>
struct LaneVector;
template <>
struct LaneVector<2> {
    using type = double __attribute__((vector_size(16)));
};
template <>
struct LaneVector<4> {
    using type = double __attribute__((vector_size(32)));
};

// W doubles in one value of the compiler's vector extension: each operation acts on
// every lane on its own with the rounding of the scalar operation.
template <std::size_t W>
using Lanes = typename LaneVector<W>::type;

namespace {

template <std::size_t W>
[[gnu::always_inline]] inline Lanes<W> load_lanes(const double* source) {
    Lanes<W> value;
    std::memcpy(&value, source, sizeof value);
    return value;
}

template <std::size_t W>
[[gnu::always_inline]] inline void store_lanes(double* target, Lanes<W> value) {
    std::memcpy(target, &value, sizeof value);
}

template <std::size_t W>
[[gnu::always_inline]] inline Lanes<W> splat_lanes(double value) {
    Lanes<W> result;
    for (std::size_t l = 0; l < W; ++l) result[l] = value;
    return result;
}

}  // namespace

}  // namespace quorix::core
