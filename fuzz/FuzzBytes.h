// Reads a fuzzer's input bytes as the arguments of host operations.
//
// Reading never fails: once the bytes run out every read gives zero, and
// exhausted() tells the caller to stop. Doubles come mostly from a table of
// edge values (signed zeros, the infinities, NaN, the int boundaries that
// truncation must respect, small numbers that make limits meet), and
// sometimes straight from eight raw bytes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace KaVudadiVIvizavIR::fuzzing {

class FuzzBytes {
public:
    FuzzBytes(const std::uint8_t* data, std::size_t size) noexcept : m_data(data), m_size(size) {}

    bool exhausted() const noexcept { return m_at >= m_size; }

    std::uint8_t byte() noexcept { return m_at < m_size ? m_data[m_at++] : 0; }

    // A choice among `count` alternatives; `count` must not be zero.
    std::size_t choice(std::size_t count) noexcept { return byte() % count; }

    bool flag() noexcept { return (byte() & 1) != 0; }

    // A small signed integer, for the integer construction parameters.
    int smallInt() noexcept { return static_cast<int>(byte()) - 128; }

    double real() noexcept
    {
        const std::uint8_t selector = byte();
        if ((selector & 0x80) != 0) {
            std::uint8_t raw[sizeof(double)];
            for (std::uint8_t& b : raw)
                b = byte();
            double value;
            std::memcpy(&value, raw, sizeof value);
            return value;
        }
        static const double edges[] = {
            0.0,
            -0.0,
            1.0,
            -1.0,
            2.0,
            2.5,
            5.0,
            -5.0,
            10.0,
            12.0,
            350.0,
            2.9,
            -2.9,
            1e-300,
            std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::max(),
            std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::quiet_NaN(),
            2147483647.0,
            2147483647.9,
            2147483648.0,
            -2147483648.0,
            -2147483648.9,
            -2147483649.0,
        };
        return edges[selector % std::size(edges)];
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace KaVudadiVIvizavIR::fuzzing
