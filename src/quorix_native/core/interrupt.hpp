#pragma once
// A request to abandon a call, polled by long loops between blocks of work.
//
// The binding layer hands each kernel a check that asks the interpreter whether a
// signal (Ctrl-C) is pending and, if so, throws the pending exception; the
// kernels stay free of Python and unwind through their owned vectors, so nothing
// leaks and nothing partial is returned. An empty check never stops a call (the
// C++ tests and fuzz targets pass none, or one that throws when they choose).
//
// Adding it to a kernel: take `const core::InterruptCheck& interrupt = {}` as the
// last parameter and call `core::poll(interrupt)` in the outer loop, at a grain
// where one block of work takes well under a tenth of a second and the check
// costs nothing measurable beside it.

#include <functional>

namespace quorix::core {

// Returns to continue the call; throws to abandon it.
using InterruptCheck = std::function<void()>;

inline void poll(const InterruptCheck& interrupt) {
    if (interrupt) interrupt();
}

}  // namespace quorix::core
