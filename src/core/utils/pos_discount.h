#pragma once

#include <QHashFunctions>
#include <QSet>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

// How a discount value is read: the share paid in percent (85 = pay 85%), or yuan off.
class DiscountKind {
public:
    enum Value { percent, amount };

    constexpr DiscountKind(Value value) : _value(value) {}
    constexpr operator Value() const { return _value; }

    static constexpr std::array<Value, 2> values() { return {percent, amount}; }
    QString code() const;
    QString label() const;
    // The kind whose code is the text form of `value`; none when missing or unknown.
    static std::optional<DiscountKind> fromCode(const nlohmann::json& value);
    static std::optional<DiscountKind> fromCode(const QString& code);

private:
    Value _value;
};

// Rounding of the payable amount down to whole jiao or whole yuan.
class RoundOffMode {
public:
    enum Value { none, jiao, yuan };

    constexpr RoundOffMode(Value value) : _value(value) {}
    constexpr operator Value() const { return _value; }

    static constexpr std::array<Value, 3> values() { return {none, jiao, yuan}; }
    // None for `none`, which is never sent.
    std::optional<QString> code() const;
    QString label() const;
    // Fen rounded to: 10 for jiao, 100 for yuan, none for none.
    std::optional<qint64> unit() const;
    // The mode with a code equal to the text form of `value`; `none` otherwise.
    static RoundOffMode fromCode(const nlohmann::json& value);
    static RoundOffMode fromCode(const QString& code);

private:
    Value _value;
};

// One discount as the cashier typed it. The value stays text until it is computed,
// so that what was typed is what is stored and shown again.
struct AppliedDiscount {
    DiscountKind kind = DiscountKind::percent;
    QString value;

    // {"type": code, "value": value text}.
    nlohmann::json toJson() const;
    // A line tag: "8.5 折" for percent 85, "¥5" for amount 5.
    QString display() const;
    // 85 -> "8.5", 90 -> "9", 100 -> "10"; text that is not a number stays as it is.
    static QString _trimZeros(const QString& value);

    bool operator==(const AppliedDiscount& other) const {
        return kind == other.kind && value == other.value;
    }
};

inline size_t qHash(const AppliedDiscount& discount, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(DiscountKind::Value(discount.kind)), discount.value);
}

// Line discounts keyed by product id, kept in the order they were first given.
class DiscountLines {
public:
    using Entry = std::pair<qint64, AppliedDiscount>;

    DiscountLines() = default;
    DiscountLines(std::initializer_list<Entry> entries);

    // Replaces the discount of a product already listed in its place, or appends.
    void insert(qint64 productId, AppliedDiscount discount);
    void remove(qint64 productId);
    const AppliedDiscount* find(qint64 productId) const;
    std::optional<AppliedDiscount> value(qint64 productId) const;
    bool contains(qint64 productId) const { return find(productId) != nullptr; }

    bool isEmpty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

    bool operator==(const DiscountLines&) const = default;

private:
    std::vector<Entry> _entries;
};

struct DiscountDraftChanges {
    std::optional<DiscountLines> lines{};
    std::optional<AppliedDiscount> order{};
    std::optional<RoundOffMode> roundOff{};
    bool clearOrder = false;  // no order discount, whatever `order` says
};

// The discount settings of one cart: line discounts, the order discount, the rounding.
struct DiscountDraft {
    DiscountLines lines;
    std::optional<AppliedDiscount> order;
    RoundOffMode roundOff = RoundOffMode::none;

    // The draft of a new cart: nothing set.
    static const DiscountDraft& empty();

    bool isEmpty() const { return lines.isEmpty() && !order && roundOff == RoundOffMode::none; }
    bool isNotEmpty() const { return !isEmpty(); }

    DiscountDraft copyWith(DiscountDraftChanges changes) const;
    // Keeps the line discounts of the given products only; order and rounding stay.
    DiscountDraft retainProducts(const QSet<qint64>& productIds) const;

    // Reads the "discount_params" kept with a held order. Never fails: whatever cannot
    // be read is left out, and unreadable text is the empty draft.
    static DiscountDraft fromParams(const QString& text);

    bool operator==(const DiscountDraft& other) const {
        return lines == other.lines && order == other.order && roundOff == other.roundOff;
    }
};
