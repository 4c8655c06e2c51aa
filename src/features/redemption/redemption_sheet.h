#pragma once

#include "features/common/sheet_widget.h"
#include "features/redemption/redemption_parts.h"

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

class ApiClient;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class RedemptionSessionBase;

// The names and words that tell the voucher and gift-card sheets apart.
struct RedemptionSheetLook {
    QString name;            // the prefix of the sheet's object names: "voucher", "giftCard"
    QString entryName;       // the code entry's object name
    QString title;           // "券码核销"
    QString fieldLabel;      // "券码（可扫码枪录入）"
    QString accessibleName;  // what assistive technology calls the field: "券码"
    QString cameraTitle;     // the camera page's title
};

// A write-off sheet over a redemption session: the code field with its camera, "查询", the
// session's message, the card of what was found or done, and while a write-off's outcome is
// unknown the one way forward ("再查一次", "去收款记录核对") with the rest of the form locked.
// One call at a time: a lookup asked for while one runs is ignored, so the code written off
// is the one on the card.
class RedemptionSheet : public SheetWidget {
    Q_OBJECT
public:
    RedemptionCodeEntry* codeEntry() const { return _entry; }
    QPushButton* lookupButton() const { return _lookupButton; }
    // Shown only while a write-off's outcome is unknown.
    QWidget* unsettledPanel() const { return _unsettled; }
    QPushButton* checkAgainButton() const { return _checkAgain; }
    QPushButton* recordsButton() const { return _records; }
    QString errorText() const;

    QSize sizeHint() const override;

protected:
    RedemptionSheet(ApiClient& api, const RedemptionSheetLook& look, RedemptionSheetOptions options,
                    QWidget* parent);

    // The kind's constructor binds its session once it exists, and renders.
    void bind(RedemptionSessionBase* session);
    // Where the kind puts what goes between the title and the field.
    QVBoxLayout* extrasLayout() const { return _extras; }
    // Neither a call under way nor an unknown outcome to check.
    bool formOpen() const;

    // Looks `code` (trimmed, possibly empty) up through the session.
    virtual QCoro::Task<> lookUpCode(const QString& code) = 0;
    virtual QCoro::Task<> checkAgain() = 0;
    // The card for what the session holds now, or none.
    virtual QWidget* makeCard() = 0;
    // A write-off's result is shown: it keeps room below for the toast.
    virtual bool showsResult() const = 0;
    // What the kind shows beside the form follows the session.
    virtual void renderExtras() {}

    void render();
    // The card shown, none while an outcome waits to be checked.
    QWidget* shownCard() const { return _card; }
    // "再核销一张": the field and the card emptied for the next code.
    void again();

private:
    QCoro::Task<> lookUpTyped();
    QCoro::Task<> scanByCamera();
    void reveal();

    RedemptionSheetOptions _options;
    RedemptionSessionBase* _session = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _extras;
    RedemptionCodeEntry* _entry;
    QPushButton* _lookupButton;
    QLabel* _errorLabel;
    QWidget* _unsettled;
    QPushButton* _checkAgain;
    QPushButton* _records;
    QVBoxLayout* _cardLayout;
    QWidget* _card = nullptr;
    QPointer<QWidget> _revealed;  // the card to keep in view while the sheet settles
    bool _wasLocked = false;
};
