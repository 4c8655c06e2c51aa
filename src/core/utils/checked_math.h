#pragma once

#include <QtGlobal>

// Whole-number arithmetic for amounts in fen. Amounts come from the service and from
// the cashier's typing, so nothing here may overflow: sums and products saturate at
// the limits of qint64 instead of wrapping, and quotients of large products are
// computed in 128 bits.
namespace checkedmath {

qint64 saturatingAdd(qint64 a, qint64 b);
qint64 saturatingSub(qint64 a, qint64 b);
qint64 saturatingMul(qint64 a, qint64 b);

// a × b ÷ d rounded to the nearest whole number, halves upward, for a, b >= 0 and
// d > 0; the intermediate product may exceed 64 bits. Saturates at the qint64 limit.
qint64 mulDivRoundHalfUp(qint64 a, qint64 b, qint64 d);

// x ÷ d rounded to the nearest whole number, halves upward, for x >= 0 and d > 0.
qint64 divRoundHalfUp(qint64 x, qint64 d);

}  // namespace checkedmath
