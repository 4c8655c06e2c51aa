#pragma once

#include "data/models/pos_redemption.h"
#include "data/repositories/pos_redemption_repository.h"
#include "features/common/sheet_widget.h"
#include "features/redemption/redemption_parts.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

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

// Writes off a gift card typed, scanned or read by the camera. One call at a time: a lookup
// or write-off asked for while one runs is ignored, so the card written off is the one shown.
class GiftCardSheet : public SheetWidget {
    Q_OBJECT
public:
    explicit GiftCardSheet(ApiClient& api, RedemptionSheetOptions options = {},
                           QWidget* parent = nullptr);

    bool isBusy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<GiftCard>& card() const { return _card; }

    RedemptionCodeEntry* codeEntry() const { return _entry; }
    QPushButton* lookupButton() const { return _lookupButton; }
    GiftCardCard* cardWidget() const { return _cardWidget; }
    QString errorText() const;

    QSize sizeHint() const override;

    QCoro::Task<> _lookupCard();
    QCoro::Task<> _writeOff();
    QCoro::Task<> _scanByCamera();
    void _again();

private:
    QCoro::Task<> _runLookup(QString cardNo, bool afterUnknownWriteOff);
    void _setBusy(bool busy);
    void _render();
    void _toast(const QString& text);

    PosRedemptionRepository _repository;
    RedemptionSheetOptions _options;
    QScrollArea* _scroll = nullptr;
    RedemptionCodeEntry* _entry;
    QPushButton* _lookupButton;
    QLabel* _errorLabel;
    QVBoxLayout* _cardLayout;
    GiftCardCard* _cardWidget = nullptr;

    bool _busy = false;
    std::optional<QString> _error;
    std::optional<GiftCard> _card;
    // A write-off whose answer never came, by card: confirmed again, it goes under that key.
    struct PendingWriteOff {
        QString cardNo;
        QByteArray key;
    };
    std::optional<PendingWriteOff> _pending;
};

QCoro::Task<> showGiftCardSheet(QWidget* context, ApiClient& api,
                                RedemptionSheetOptions options = {});
