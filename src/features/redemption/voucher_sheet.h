#pragma once

#include "data/models/pos_redemption.h"
#include "features/redemption/redemption_parts.h"
#include "features/redemption/redemption_session.h"
#include "features/redemption/redemption_sheet.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

class ApiClient;
class QPushButton;

// What a voucher is worth, before it is written off; the code shown is the one written off.
class VoucherLookupCard : public QWidget {
    Q_OBJECT
public:
    VoucherLookupCard(const VoucherLookup& lookup, bool busy, QWidget* parent = nullptr);

    QPushButton* writeOffButton() const { return _writeOff; }
    QStringList texts() const;

signals:
    void writeOffRequested();

private:
    QPushButton* _writeOff;
};

// The order a write-off created.
class VoucherResultCard : public QWidget {
    Q_OBJECT
public:
    explicit VoucherResultCard(const VoucherVerifyResult& result, QWidget* parent = nullptr);

    QPushButton* againButton() const { return _again; }
    QStringList texts() const;

signals:
    void againRequested();

private:
    QPushButton* _again;
};

// Writes off a voucher of the shop, of Meituan or of Douyin: the source, the code typed,
// scanned or read by the camera, what it is worth, and the order it becomes.
class VoucherSheet : public RedemptionSheet {
    Q_OBJECT
public:
    explicit VoucherSheet(ApiClient& api, RedemptionSheetOptions options = {},
                          QWidget* parent = nullptr);

    const VoucherSession& session() const { return *_session; }
    const QString& source() const { return _source; }

    QPushButton* sourceChip(const QString& code) const;
    VoucherLookupCard* lookupCard() const;
    VoucherResultCard* resultCard() const;

    void chooseSource(const QString& code);

protected:
    QCoro::Task<> lookUpCode(const QString& code) override;
    QCoro::Task<> checkAgain() override;
    QWidget* makeCard() override;
    bool showsResult() const override;
    void renderExtras() override;

private:
    QCoro::Task<> writeOff();

    VoucherSession* _session;
    QList<QPushButton*> _chips;
    QString _source = QStringLiteral("internal");
};

QCoro::Task<> showVoucherSheet(QWidget* context, ApiClient& api,
                               RedemptionSheetOptions options = {});
