#pragma once

#include "data/models/pos_hold.h"
#include "data/repositories/pos_hold_repository.h"
#include "features/common/sheet_widget.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class ApiClient;
class BusyIndicator;
class HoldsProvider;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// One held order in the hold box: its label, two grey lines, and its void and resume buttons.
class HoldRow : public QWidget {
    Q_OBJECT
public:
    HoldRow(const PosHold& hold, bool busy, std::function<void()> onResume,
            std::function<void()> onCancel, QWidget* parent = nullptr);

    // Count, amount and time; never empty.
    static QString summaryLine(const PosHold& hold);
    // Staff, member and sub-shop; empty when the hold names none of them.
    static QString peopleLine(const PosHold& hold);

    qint64 holdId() const { return _holdId; }
    void setBusy(bool busy);

private:
    qint64 _holdId;
    QToolButton* _void;
    QPushButton* _resume;
    BusyIndicator* _spinner;
};

// The hold box: the service's held orders, each of which can be resumed or voided.
class HoldsSheet : public SheetWidget {
    Q_OBJECT
public:
    HoldsSheet(ApiClient& api, HoldsProvider& holds, QWidget* parent = nullptr);

    // The hold being resumed or voided, if any.
    std::optional<qint64> busyId() const { return _busyId; }
    QList<HoldRow*> rows() const;

    QCoro::Task<> _resume(PosHold hold);
    QCoro::Task<> _cancel(PosHold hold);

private:
    void _render();
    void _setBusy(std::optional<qint64> id);
    void _toast(const QString& text);

    PosHoldRepository _repository;
    HoldsProvider& _holds;
    QLabel* _count;
    QVBoxLayout* _bodyLayout;
    QWidget* _body = nullptr;
    std::optional<qint64> _busyId;
};

// Opens the hold box as a tall sheet: the chosen hold as the service details it, or none
// when the sheet is dismissed.
QCoro::Task<std::optional<PosHold>> showHoldsSheet(QWidget* context, ApiClient& api,
                                                   HoldsProvider& holds);
