#include "quorix_native/core/simd.hpp"

namespace quorix::core {

namespace {

SimdLevel detect_simd_level() {
#if defined(QUORIX_HAVE_AVX2) && (defined(__GNUC__) || defined(__clang__))
    // libgcc's answer also checks that the operating system saves the AVX state.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
#endif
    return SimdLevel::baseline;
}

}  // namespace

SimdLevel simd_level() {
    // The CPU does not change while the process runs: ask it once.
    static const SimdLevel level = detect_simd_level();
    return level;
}

std::vector<SimdLevel> available_simd_levels() {
    std::vector<SimdLevel> levels{SimdLevel::baseline};
    if (simd_level() == SimdLevel::avx2) levels.push_back(SimdLevel::avx2);
    return levels;
}

const char* simd_level_name(SimdLevel level) {
    return level == SimdLevel::avx2 ? "avx2" : "baseline";
}

}  // namespace quorix::core
