#pragma once

#include "data/models/pos_redemption.h"
#include "features/redemption/redemption_parts.h"
#include "features/redemption/redemption_session.h"
#include "features/redemption/redemption_sheet.h"

#include <QString>

#include <QCoro/QCoroTask>

class ApiClient;
class QPushButton;

// One gift card: its number and state, validity and the materials it grants.
class GiftCardCard : public QWidget {
    Q_OBJECT
public:
    GiftCardCard(const GiftCard& card, bool busy, QWidget* parent = nullptr);

    // None on a used card.
    QPushButton* writeOffButton() const { return _writeOff; }
    // Only on a used card.
    QPushButton* againButton() const { return _again; }
    // "{templateName} · 有效期 … · 核销于 …", empty when there is nothing to say.
    QString detailText() const { return _detail; }
    QStringList texts() const;

signals:
    void writeOffRequested();
    void againRequested();

private:
    QPushButton* _writeOff = nullptr;
    QPushButton* _again = nullptr;
    QString _detail;
};

// Writes off a gift card typed, scanned or read by the camera.
class GiftCardSheet : public RedemptionSheet {
    Q_OBJECT
public:
    explicit GiftCardSheet(ApiClient& api, RedemptionSheetOptions options = {},
                           QWidget* parent = nullptr);

    const GiftCardSession& session() const { return *_session; }
    GiftCardCard* cardWidget() const;

protected:
    QCoro::Task<> lookUpCode(const QString& code) override;
    QCoro::Task<> checkAgain() override;
    QWidget* makeCard() override;
    bool showsResult() const override;

private:
    QCoro::Task<> writeOff();

    GiftCardSession* _session;
};

QCoro::Task<> showGiftCardSheet(QWidget* context, ApiClient& api,
                                RedemptionSheetOptions options = {});
