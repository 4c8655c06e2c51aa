#pragma once

#include "data/models/pos_shift.h"
#include "data/repositories/pos_shift_repository.h"

#include "features/common/async_kit.h"
#include "features/common/sheet_widget.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ShiftSummaryBlock;

// Opens and closes the operator's shift: the float in the till at the start, the counted
// cash at the end, and the service's reconciliation of the two.
class ShiftSheet : public SheetWidget {
    Q_OBJECT
public:
    enum class View { loading, error, closed, open, active };

    // `shopLine` names the shop and store on the printed slip.
    explicit ShiftSheet(ApiClient& api, QString shopLine = {}, QWidget* parent = nullptr);

    View view() const;
    const std::optional<PosShiftState>& state() const { return _state; }
    bool isSubmitting() const { return _submitting; }

    // The two fields serve both the open and the active view.
    QLineEdit* cashField() const { return _cash; }
    QLineEdit* notesField() const { return _notes; }
    QPushButton* refreshButton() const { return _refresh; }
    // The current view's main button: "开班", "交班" or "完成"; null while loading or failed.
    QPushButton* mainButton() const { return _main; }
    // Null when the view shows none.
    ShiftSummaryBlock* summaryBlock() const { return _summaryBlock; }
    QString bodyText() const;  // every label of the body, for tests and screen readers

    QSize sizeHint() const override;

    QCoro::Task<> _load();
    QCoro::Task<> _openShift();
    QCoro::Task<> _closeShift();

private:
    void _render();
    // Keeps the keyboard inside the sheet once its body changed (so Escape reaches it): on
    // the amount field when one shows, else on the sheet.
    void _claimFocus();
    void _setSubmitting(bool submitting);
    void _toast(const QString& text);
    QWidget* _openView();
    QWidget* _activeView(const PosShiftState& state);
    QWidget* _closedView(const PosShiftClosed& closed);
    QWidget* _form(const QString& cashLabel, const QString& cashHint, const QString& notesHint);

    PosShiftRepository _repository;
    QString _shopLine;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _bodyLayout;
    QWidget* _body = nullptr;
    QLabel* _title;
    QPushButton* _refresh;
    QLineEdit* _cash;
    QLineEdit* _notes;
    QPushButton* _main = nullptr;
    ShiftSummaryBlock* _summaryBlock = nullptr;

    // The shift's open and close as the operator asked for them: the service takes no key for
    // them, but an unknown outcome is read back from the service the same way.
    struct Opening {
        QString notes;
        Money cash;
        bool operator==(const Opening&) const = default;
    };
    struct Closing {
        qint64 shiftId = 0;
        QString notes;
        Money counted;
        bool operator==(const Closing&) const = default;
    };

    LatestLoad _loads;
    MoneyCall<Opening> _openings;
    MoneyCall<Closing> _closings;
    bool _submitting = false;
    std::optional<QString> _error;
    std::optional<PosShiftState> _state;
    std::optional<PosShiftClosed> _closedResult;
};

QCoro::Task<> showShiftSheet(QWidget* context, ApiClient& api, QString shopLine = {});
