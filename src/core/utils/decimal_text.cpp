#include "core/utils/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a well-formed number that a double cannot hold is too small (true) rather
// than too large: compares the position of its first significant digit with the
// decimal point, shifted by the exponent.
bool underflows(const std::string& body) {
    const auto exponentAt = body.find_first_of("eE");
    const std::string mantissa = body.substr(0, exponentAt);
    long long exponent = 0;
    if (exponentAt != std::string::npos) {
        std::size_t i = exponentAt + 1;
        bool negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            negative = body[i] == '-';
            ++i;
        }
        for (; i < body.size(); ++i) {
            exponent = std::min(exponent * 10 + (body[i] - '0'), 1'000'000'000LL);
        }
        exponent = negative ? -exponent : exponent;
    }
    // Decimal position of the first non-zero digit: >= 0 left of the point, < 0 right of it.
    const auto point = mantissa.find('.');
    const std::size_t integerDigits = point == std::string::npos ? mantissa.size() : point;
    long long position = 0;
    bool found = false;
    for (std::size_t i = 0; i < mantissa.size() && !found; ++i) {
        if (mantissa[i] == '.' || mantissa[i] == '0') {
            continue;
        }
        found = true;
        position = i < integerDigits ? static_cast<long long>(integerDigits - i - 1)
                                     : -static_cast<long long>(i - integerDigits);
    }
    return !found || position + exponent < 0;
}

}  // namespace

std::optional<double> parseDecimalText(QStringView text) {
    std::string body;
    body.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
        body.push_back(static_cast<char>(c.unicode()));
    }
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.erase(0, 1);
    }
    // from_chars would also take "inf", "nan" and a second sign; only digits, a point
    // and an exponent are numbers here.
    if (body.empty() || !(isDigit(body.front()) || body.front() == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = body.data() + body.size();
    const auto [stop, error] = std::from_chars(body.data(), end, value, std::chars_format::general);
    if (stop != end) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        if (!underflows(body)) {
            return std::nullopt;
        }
        value = 0;
    } else if (error != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}
