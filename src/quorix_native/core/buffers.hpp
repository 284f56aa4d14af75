#pragma once
// Allocation of working buffers whose sizes derive from caller arguments.

#include <cstddef>
#include <new>
#include <vector>

namespace quorix::core {

// a * b, or std::bad_alloc when the product does not fit in std::size_t: a size
// that cannot be represented is an allocation that cannot be met.
inline std::size_t checked_product(std::size_t a, std::size_t b) {
    std::size_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) throw std::bad_alloc();
    return result;
}

// a + b, or std::bad_alloc when the sum does not fit in std::size_t.
inline std::size_t checked_sum(std::size_t a, std::size_t b) {
    std::size_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) throw std::bad_alloc();
    return result;
}

// A vector of n copies of value. Sizes beyond max_size() throw std::bad_alloc (not
// the std::length_error the vector itself would throw), so that every impossible
// size reaches the caller as MemoryError.
template <typename T>
std::vector<T> make_buffer(std::size_t n, const T& value = T{}) {
    std::vector<T> buffer;
    if (n > buffer.max_size()) throw std::bad_alloc();
    buffer.assign(n, value);
    return buffer;
}

}  // namespace quorix::core
