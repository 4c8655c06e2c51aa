#pragma once

#include "data/models/pos_redemption.h"
#include "data/repositories/pos_redemption_repository.h"
#include "features/common/sheet_widget.h"
#include "features/redemption/redemption_parts.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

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
// scanned or read by the camera, what it is worth, and the order it becomes. One call at a
// time: a lookup or write-off asked for while one runs is ignored, so no answer can overtake
// another and the voucher written off is the one on the card.
class VoucherSheet : public SheetWidget {
    Q_OBJECT
public:
    explicit VoucherSheet(ApiClient& api, RedemptionSheetOptions options = {},
                          QWidget* parent = nullptr);

    const QString& source() const { return _source; }
    bool isBusy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<VoucherLookup>& lookup() const { return _lookup; }
    const std::optional<VoucherVerifyResult>& result() const { return _result; }

    RedemptionCodeEntry* codeEntry() const { return _entry; }
    QPushButton* lookupButton() const { return _lookupButton; }
    QPushButton* sourceChip(const QString& code) const;
    VoucherLookupCard* lookupCard() const;
    VoucherResultCard* resultCard() const;
    QString errorText() const;

    QSize sizeHint() const override;

    void _chooseSource(const QString& code);
    QCoro::Task<> _lookupCode();
    QCoro::Task<> _writeOff();
    QCoro::Task<> _scanByCamera();
    void _again();

private:
    QCoro::Task<> _runLookup(QString source, QString code, bool afterUnknownWriteOff);
    void _setBusy(bool busy);
    void _render();
    void _toast(const QString& text);
    void _reveal();

    PosRedemptionRepository _repository;
    RedemptionSheetOptions _options;
    QScrollArea* _scroll;
    RedemptionCodeEntry* _entry;
    QList<QPushButton*> _chips;
    QPushButton* _lookupButton;
    QLabel* _errorLabel;
    QVBoxLayout* _cardLayout;
    QWidget* _card = nullptr;
    QPointer<QWidget> _revealed;  // the card to keep in view while the sheet settles

    QString _source = QStringLiteral("internal");
    bool _busy = false;
    std::optional<QString> _error;
    std::optional<VoucherLookup> _lookup;
    QString _lookupSource;  // the source the shown lookup was asked with
    std::optional<VoucherVerifyResult> _result;
    // A write-off whose answer never came: confirmed again for the same voucher, it goes under
    // the same key, so a service that did it answers with what it did.
    struct PendingWriteOff {
        QString source;
        QString code;
        QByteArray key;
    };
    std::optional<PendingWriteOff> _pending;
};

QCoro::Task<> showVoucherSheet(QWidget* context, ApiClient& api,
                               RedemptionSheetOptions options = {});
