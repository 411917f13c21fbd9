// The fuzzer's own random numbers: xoshiro256** seeded through splitmix64.
// Written here rather than taken from <random>, whose distributions give
// other numbers under another standard library: a seed must replay the same
// sessions whichever compiler built host-sim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HostSim {

// splitmix64: one step of the generator that seeds the others; also a good
// mix of two numbers into one seed (a run's seed and a session's number).
inline std::uint64_t splitMix(std::uint64_t& state) noexcept
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

inline std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t index) noexcept
{
    std::uint64_t state = seed ^ (index * 0xd1b54a32d192ed03ULL);
    splitMix(state);
    return splitMix(state);
}

class Random {
public:
    explicit Random(std::uint64_t seed) noexcept
    {
        for (std::uint64_t& word : m_state)
            word = splitMix(seed);
    }

    std::uint64_t next() noexcept
    {
        const std::uint64_t result = rotate(m_state[1] * 5, 7) * 9;
        const std::uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotate(m_state[3], 45);
        return result;
    }

    // A whole number from 0 to n - 1 (0 for n == 0), every one as likely:
    // draws above the last whole multiple of n are drawn again.
    std::uint64_t below(std::uint64_t n) noexcept
    {
        if (n == 0)
            return 0;
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
        std::uint64_t draw = next();
        while (draw >= limit)
            draw = next();
        return draw % n;
    }
    // From `low` to `high`, both included.
    std::int64_t between(std::int64_t low, std::int64_t high) noexcept
    {
        return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low) + 1));
    }
    // True `percent` times in a hundred.
    bool chance(unsigned percent) noexcept { return below(100) < percent; }
    // From 0 up to (not including) 1, in steps of 2^-53.
    double unit() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    template <typename T>
    const T& pick(const std::vector<T>& from) noexcept
    {
        return from[static_cast<std::size_t>(below(from.size()))];
    }

private:
    static std::uint64_t rotate(std::uint64_t x, int k) noexcept
    {
        return (x << k) | (x >> (64 - k));
    }
    std::uint64_t m_state[4];
};

} // namespace HostSim
