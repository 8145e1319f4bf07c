#pragma once
// SipHash-1-3: a keyed 64-bit hash. Each map draws its own random key, so no
// input can be crafted to collide in every process.

#include <cstdint>
#include <cstring>
#include <random>

namespace tallowmere {

// A key drawn at random, for one map.
struct HashKey {
    std::uint64_t k0;
    std::uint64_t k1;
};
inline HashKey random_hash_key() {
    std::random_device source;
    const auto draw = [&source] { return (std::uint64_t{source()} << 32) | source(); };
    const std::uint64_t k0 = draw();
    const std::uint64_t k1 = draw();
    return {k0, k1};
}

class SipHasher13 {
public:
    SipHasher13(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write_u64(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
        length_ += 8;
    }

    std::uint64_t finish() {
        const std::uint64_t b = length_ << 56;
        v3_ ^= b;
        round();
        v0_ ^= b;
        v2_ ^= 0xff;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t length_ = 0;
};

}  // namespace tallowmere
