#pragma once

#include <QStringView>

#include <optional>

// Reads text such as "12", "-0.005", ".5", "5." or "1e2" as a finite number, the
// way amounts, discount values and stock counts typed or stored as text are read.
// The whole text must be the number: no white space (callers trim first), no
// hexadecimal, no "inf" or "nan". A value too small for a double reads as zero; one
// too large does not read at all.
std::optional<double> parseDecimalText(QStringView text);
