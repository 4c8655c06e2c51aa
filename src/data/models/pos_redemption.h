#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// Where a voucher comes from, in the order the sheet offers them.
struct VoucherSource {
    QString code;  // "internal", "meituan", "douyin"
    QString name;  // "本店券", "美团", "抖音"
};

const QList<VoucherSource>& voucherSources();
// The display name of a source code; a code the terminal does not know is shown as it is.
QString voucherSourceName(const QString& code);

// One product line of a voucher.
struct VoucherItem {
    QString mallProductName;
    qint64 quantity = 0;  // whole units: a fraction is cut off
    double totalAmount = 0;

    static VoucherItem fromJson(const nlohmann::json& data);
    // The object entries of `value` in order; nothing when it is not a list.
    static QList<VoucherItem> listFrom(const nlohmann::json& value);

    QString totalAmountLabel() const;
};

// What a code is worth before it is written off (GET pos/vouchers/lookup).
struct VoucherLookup {
    QString voucherCode;  // the code as the service knows it: what the write-off sends
    QString source = QStringLiteral("internal");
    QString templateName;
    std::optional<double> total;
    QList<VoucherItem> items;

    static VoucherLookup fromJson(const nlohmann::json& data);

    QString totalLabel() const;
};

// The outcome of a write-off (POST pos/vouchers/verify).
struct VoucherVerifyResult {
    std::optional<QString> orderNumber;
    std::optional<double> total;
    QList<VoucherItem> items;

    static VoucherVerifyResult fromJson(const nlohmann::json& data);

    QString totalLabel() const;
};

// One material a gift card grants.
struct GiftCardItem {
    QString materialName;
    qint64 quantity = 0;

    static GiftCardItem fromJson(const nlohmann::json& data);
};

// A gift card as the service shows it (pos/gift_cards/lookup and write_off).
struct GiftCard {
    QString cardNo;
    QString status;  // "effective", "used" or another state
    QString statusZh;
    std::optional<QString> templateName;
    std::optional<QString> beginAt;
    std::optional<QString> endAt;
    std::optional<QString> usedAt;
    std::optional<QString> orderNumber;  // the order its write-off placed
    QList<GiftCardItem> items;

    static GiftCard fromJson(const nlohmann::json& data);

    bool usable() const { return status == QLatin1String("effective"); }
    bool used() const { return status == QLatin1String("used"); }
    // "礼品卡" for a card without a name.
    QString displayName() const;
};
