#pragma once
// Turns a fuzzer's bytes into kernel arguments: whole-range 32-bit integers,
// series whose values include NaN, infinities, zeros of both signs and huge and
// tiny magnitudes, and interrupt checks that throw at a chosen poll.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <source_location>
#include <stdexcept>
#include <vector>

namespace quorix::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    std::int32_t int32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
        // Favour the edges of the range and small values.
        switch (value & 7u) {
            case 0: return std::numeric_limits<std::int32_t>::max() - static_cast<std::int32_t>((value >> 3) & 3u);
            case 1: return std::numeric_limits<std::int32_t>::min() + static_cast<std::int32_t>((value >> 3) & 3u);
            case 2: case 3: case 4: return static_cast<std::int32_t>((value >> 3) % 64u) - 8;
            default: return static_cast<std::int32_t>(value);
        }
    }

    double real() {
        switch (byte() % 12u) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return -std::numeric_limits<double>::infinity();
            case 3: return -0.0;
            case 4: return 1e300;
            case 5: return 5e-324;
            default: {
                std::int16_t raw = static_cast<std::int16_t>((byte() << 8) | byte());
                return static_cast<double>(raw) / 64.0;
            }
        }
    }

    // A series of at most max_length samples, length chosen by the input.
    std::vector<double> series(std::size_t max_length) {
        return reals((static_cast<std::size_t>(byte()) << 8 | byte()) % (max_length + 1));
    }

    // Exactly `length` values.
    std::vector<double> reals(std::size_t length) {
        std::vector<double> values(length);
        for (double& value : values) value = real();
        return values;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Aborts (a finding for the fuzzer) when an invariant does not hold, naming the
// line of the failed check.
inline void require(bool condition,
                    std::source_location where = std::source_location::current()) {
    if (condition) return;
    std::fprintf(stderr, "invariant failed at %s:%u\n", where.file_name(),
                 static_cast<unsigned>(where.line()));
    __builtin_trap();
}

// Bitwise equality, so that NaN results compare equal to themselves.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal bits, or both NaN: where two computations follow the same operations the
// sign and payload of a NaN still depend on operand order, which is not part of
// a result.
inline bool same_value(double a, double b) {
    return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}
inline bool same_value(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Runs call; an exception must be std::invalid_argument with the expected
// message, and one is required when a message is expected. True on success.
template <typename Call>
bool runs(const char* expected, Call&& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        require(expected != nullptr && std::strcmp(error.what(), expected) == 0);
        return false;
    }
    require(expected == nullptr);
    return true;
}

// A size argument: values that a check refuses stay as they are, any other is
// folded into [low, cap] so that one input runs in milliseconds and allocates
// little (the impossible sizes are the Python tests' business).
inline int bounded(int value, int low, int cap) {
    if (value < low || value <= cap) return value;
    return low + static_cast<int>(static_cast<unsigned>(value) % static_cast<unsigned>(cap - low + 1));
}

// What an interrupt check throws in the fuzz targets.
struct Stop {};

// An interrupt check (core::InterruptCheck) that throws Stop at its k-th call
// (k = 0: never), counting its calls in `calls`.
inline std::function<void()> stop_at(int k, int& calls) {
    return [k, &calls] {
        if (++calls == k) throw Stop{};
    };
}

}  // namespace quorix::fuzz
