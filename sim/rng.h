// Seeded pseudo-randomness of the model. The generators and distributions are written out here rather
// than taken from <random>, whose distributions differ between standard libraries: a scene and a seed
// give the same run on every machine.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace orv7::sim {

// SplitMix64 step: a good 64-bit mixer, used both as a hash and to seed the generator.
constexpr std::uint64_t mix64(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Order-independent seeds: a value derived from a seed and the names of what it is for.
constexpr std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value) { return mix64(seed ^ mix64(value)); }

constexpr std::uint64_t hash_string(std::string_view s)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : s)
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

// xoshiro256** generator.
class Rng {
public:
    explicit Rng(std::uint64_t seed = 1) { reseed(seed); }

    void reseed(std::uint64_t seed)
    {
        for (std::uint64_t& s : s_) {
            seed = mix64(seed);
            s = seed;
        }
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

    // Standard normal (Box-Muller).
    double normal()
    {
        double u1 = uniform();
        while (u1 <= 0.0)
            u1 = uniform();
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

    // Poisson-distributed count of mean lambda: exact by multiplication for small means, normal
    // approximation above (the counters only need the right mean and spread).
    std::uint64_t poisson(double lambda)
    {
        if (!(lambda > 0.0))
            return 0;
        if (lambda < 30.0) {
            const double limit = std::exp(-lambda);
            std::uint64_t k = 0;
            double p = uniform();
            while (p > limit) {
                ++k;
                p *= uniform();
            }
            return k;
        }
        const double x = lambda + std::sqrt(lambda) * normal() + 0.5;
        return x <= 0.0 ? 0 : static_cast<std::uint64_t>(x);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4]{};
};

}  // namespace orv7::sim
