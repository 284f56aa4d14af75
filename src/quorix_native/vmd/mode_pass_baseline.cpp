// The fused mode pass at the baseline instruction set: two doubles per vector.
#include "quorix_native/vmd/mode_pass_kernels.hpp"

namespace quorix::vmd::detail {

ModeRunner select_mode_runner_baseline(bool first, bool last, bool power_of_two) {
    return select_runner<2>(first, last, power_of_two);
}

}  // namespace quorix::vmd::detail
