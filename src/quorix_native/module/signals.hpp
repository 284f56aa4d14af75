#pragma once
// The interrupt check the module functions hand to their kernels
// (core::InterruptCheck): Ctrl-C stops a long call.

namespace quorix::binding {

// Runs the interpreter's signal handlers if a signal arrived since the last check;
// when a handler raises (KeyboardInterrupt for SIGINT by default), throws
// py::error_already_set carrying that exception, which unwinds the kernel and
// reaches the caller unchanged. Outside the main thread it does nothing.
void check_signals();

}  // namespace quorix::binding
