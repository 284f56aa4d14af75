// The fused mode pass for AVX2: four doubles per vector. Built with -mavx2 (never
// -mfma); called only where the processor has AVX2.
#include "quorix_native/vmd/mode_pass_kernels.hpp"

namespace quorix::vmd::detail {

ModeRunner select_mode_runner_avx2(bool first, bool last, bool power_of_two) {
    return select_runner<4>(first, last, power_of_two);
}

}  // namespace quorix::vmd::detail
