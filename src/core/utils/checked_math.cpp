/*
 * Implements the saturating qint64 arithmetic. A 128-bit product is built from 32-bit halves and
 * divided with a bit-by-bit long division, so large sums, products and mul-div quotients stop at
 * the qint64 limits instead of wrapping.
 */
#include "core/utils/checked_math.h"

#include <cstdint>
#include <limits>

namespace checkedmath {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

struct U128 {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
};

// Portable 64 × 64 -> 128 bit product (MSVC has no 128-bit integer type).
U128 multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLo = a & 0xffffffffu;
    const std::uint64_t aHi = a >> 32;
    const std::uint64_t bLo = b & 0xffffffffu;
    const std::uint64_t bHi = b >> 32;
    const std::uint64_t ll = aLo * bLo;
    const std::uint64_t lh = aLo * bHi;
    const std::uint64_t hl = aHi * bLo;
    const std::uint64_t hh = aHi * bHi;
    // Each term is below 2^32, so this three-term sum fits in 64 bits; its upper half carries into
    // hi.
    const std::uint64_t middle = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    U128 out;
    out.lo = (middle << 32) | (ll & 0xffffffffu);
    out.hi = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    return out;
}

U128 add(U128 x, std::uint64_t y) {
    const std::uint64_t lo = x.lo + y;
    return U128{x.hi + (lo < x.lo ? 1u : 0u), lo};
}

// Quotient of a 128-bit number by a 64-bit one; saturates when it needs more than 63 bits.
qint64 divide(U128 n, std::uint64_t d) {
    // When the high word is at least the divisor, the quotient needs 64 or more bits. Otherwise
    // the loop's remainder starts below the divisor and stays there.
    if (n.hi >= d) {
        return kMax;
    }
    std::uint64_t remainder = n.hi;
    std::uint64_t quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        // A bit shifted out of a remainder at or above 2^63 means the true value exceeds 2^64 and
        // so exceeds d. The wrapping unsigned subtraction still leaves the right remainder.
        const bool carry = (remainder >> 63) != 0;
        remainder = (remainder << 1) | ((n.lo >> bit) & 1u);
        quotient <<= 1;
        if (carry || remainder >= d) {
            remainder -= d;
            quotient |= 1u;
        }
    }
    return quotient > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<qint64>(quotient);
}

std::uint64_t magnitude(qint64 value) {
    // Negating in unsigned arithmetic gives 2^63 for the minimum, which has no positive qint64.
    return value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

qint64 saturatingAdd(qint64 a, qint64 b) {
    if (b > 0 && a > kMax - b) {
        return kMax;
    }
    if (b < 0 && a < kMin - b) {
        return kMin;
    }
    return a + b;
}

qint64 saturatingSub(qint64 a, qint64 b) {
    if (b < 0 && a > kMax + b) {
        return kMax;
    }
    if (b > 0 && a < kMin + b) {
        return kMin;
    }
    return a - b;
}

qint64 saturatingMul(qint64 a, qint64 b) {
    if (a == 0 || b == 0) {
        return 0;
    }
    const bool negative = (a < 0) != (b < 0);
    const U128 product = multiply(magnitude(a), magnitude(b));
    // A negative product may reach 2^63 because the minimum lies one further from zero than the
    // maximum.
    const std::uint64_t limit = negative ? magnitude(kMin) : static_cast<std::uint64_t>(kMax);
    if (product.hi != 0 || product.lo > limit) {
        return negative ? kMin : kMax;
    }
    return negative ? static_cast<qint64>(0u - product.lo) : static_cast<qint64>(product.lo);
}

qint64 mulDivRoundHalfUp(qint64 a, qint64 b, qint64 d) {
    if (a <= 0 || b <= 0 || d <= 0) {
        return 0;
    }
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    const auto ud = static_cast<std::uint64_t>(d);
    // (2ab + d) ÷ 2d; 2d always fits because d < 2^63.
    const std::uint64_t headroom = std::numeric_limits<std::uint64_t>::max() / 2 - ud;
    // This fast path is taken when 2ab + d fits in 64 bits. For example, a 5, b 1, d 2 gives (10 +
    // 2) ÷ 4 = 3, so 2.5 rounds up.
    if (ub <= headroom / ua) {
        return static_cast<qint64>((2 * ua * ub + ud) / (2 * ud));
    }
    U128 doubled = multiply(ua, ub);
    // Doubling the 128-bit product moves the top bit of lo into hi. Inputs below 2^63 keep the
    // product below 2^126, so no bit is lost.
    doubled.hi = (doubled.hi << 1) | (doubled.lo >> 63);
    doubled.lo <<= 1;
    return divide(add(doubled, ud), 2 * ud);
}

qint64 divRoundHalfUp(qint64 x, qint64 d) {
    return mulDivRoundHalfUp(x, 1, d);
}

}  // namespace checkedmath
