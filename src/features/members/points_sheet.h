#pragma once

#include "core/utils/money.h"
#include "data/models/pos_points.h"
#include "data/repositories/pos_points_repository.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ApiClient;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SheetFrame;

// Lets the cashier choose how many of the member's points pay part of this order. The
// service's preview says whether points are in use and how many this order may take.
class PointsSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSheetHeight = 640;

    PointsSheet(Money amountDue, qint64 memberId, qint64 usedPoints, PosPointsRepository repository,
                QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    const std::optional<PosPointsPreview>& preview() const { return _preview; }
    const QString& message() const { return _message; }

    // The field as a whole number: 0 when empty or unreadable.
    qint64 points() const;
    // What those points are worth, at the preview's ratio.
    Money deduction() const;
    // The amount due less the deduction, never below zero.
    Money receivable() const;

    QCoro::Task<> _load();
    void _setPoints(qint64 points);
    void _confirm();

private:
    void _replaceFrame(SheetFrame* frame);
    void _showLoading();
    void _showUnavailable();
    void _showReady();
    void _setMessage(const QString& message);
    void _refresh();

    Money _amountDue;
    qint64 _memberId;
    qint64 _usedPoints;
    PosPointsRepository _repository;

    QVBoxLayout* _layout;
    SheetFrame* _frame = nullptr;
    QLineEdit* _field;
    QPushButton* _allButton = nullptr;
    QPushButton* _noneButton = nullptr;
    QLabel* _deductionLabel = nullptr;
    QLabel* _receivableLabel = nullptr;
    QLabel* _messageBox = nullptr;

    std::optional<PosPointsPreview> _preview;
    bool _loading = true;
    QString _message;
};

// Opens the points sheet as a tall sheet: the points chosen (0 allowed), or none when it
// is closed without choosing.
QCoro::Task<std::optional<qint64>> showPointsSheet(QWidget* context, ApiClient& api,
                                                   qint64 usedPoints, qint64 memberId,
                                                   Money amountDue);
