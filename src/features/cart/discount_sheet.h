#pragma once

#include "core/utils/discount_calculator.h"
#include "core/utils/pos_discount.h"

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

// Opens the discount sheet over the window of `context` and gives the edited settings
// when the cashier confirms; none when the sheet is cancelled or dismissed.
// `tickedProductIds` are the lines ticked in the cart, in the order they were ticked.
QCoro::Task<std::optional<DiscountDraft>> showDiscountSheet(QWidget* context, DiscountDraft draft,
                                                            std::vector<DiscountLineInput> lines,
                                                            std::vector<qint64> tickedProductIds);

// Edits a copy of a cart's discount settings: the order discount and the rounding, or
// one line discount for all ticked lines, with a live preview worked out exactly as
// the cart works it out.
class DiscountSheet : public QWidget {
    Q_OBJECT
public:
    DiscountSheet(DiscountDraft draft, std::vector<DiscountLineInput> lines,
                  std::vector<qint64> tickedProductIds, QWidget* parent = nullptr);

    const DiscountDraft& draft() const { return _draft; }
    DiscountKind kind() const { return _kind; }
    bool isWholeOrder() const { return _wholeOrder; }

    QPushButton* clearButton() const { return _clearButton; }
    QPushButton* wholeOrderTab() const { return _wholeOrderTab; }
    QPushButton* tickedLinesTab() const { return _tickedTab; }
    QPushButton* kindButton(DiscountKind kind) const;
    QLabel* fieldLabel() const { return _fieldLabel; }
    QLineEdit* valueField() const { return _field; }
    QLabel* fieldSuffix() const { return _suffix; }
    // The pills of the kind being edited, in their order.
    std::vector<QPushButton*> presetPills() const;
    QWidget* roundOffSection() const { return _roundOffSection; }
    // One per rounding mode, in declared order.
    const std::vector<QPushButton*>& roundOffPills() const { return _roundOffPills; }
    QLabel* originLabel() const { return _originValue; }
    QLabel* discountCaption() const { return _discountCaption; }
    QLabel* discountLabel() const { return _discountValue; }
    QLabel* payableLabel() const { return _payableValue; }
    QPushButton* cancelButton() const { return _cancel; }
    QPushButton* confirmButton() const { return _confirm; }
    QScrollArea* scrollArea() const { return _scroll; }

    // The content's own height, but never more than 82% of the window's: longer
    // content scrolls.
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _syncInputFromDraft();
    std::optional<AppliedDiscount> _firstLineDiscount() const;
    void _applyInput(const QString& text);
    void _setScope(const AppliedDiscount& discount);
    void _clearScope();
    DiscountResult _preview() const;

    QWidget* _scopeTabs();
    QPushButton* _scopeTab(const QString& name);
    QWidget* _previewCard();
    QWidget* _kindSwitch();
    QWidget* _valueRow();
    QWidget* _presetRow();
    QWidget* _roundOffRow();

    void _selectScope(bool wholeOrder);
    void _selectKind(DiscountKind kind);
    void _choosePreset(const QString& value);
    void _clearAll();
    // Brings every part but the value field in line with the state; the field keeps
    // its text, focus and cursor while the cashier types.
    void _rebuild();

    DiscountDraft _draft;
    DiscountKind _kind = DiscountKind::percent;
    bool _wholeOrder = true;
    const std::vector<DiscountLineInput> _lines;
    std::vector<qint64> _ticked;

    QPushButton* _clearButton = nullptr;
    QWidget* _titleRow = nullptr;
    QWidget* _buttonRow = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _body = nullptr;
    QPushButton* _wholeOrderTab = nullptr;
    QPushButton* _tickedTab = nullptr;
    QPushButton* _percentButton = nullptr;
    QPushButton* _amountButton = nullptr;
    QLabel* _fieldLabel = nullptr;
    QLineEdit* _field = nullptr;
    QLabel* _suffix = nullptr;
    std::vector<QPushButton*> _percentPills;
    std::vector<QPushButton*> _amountPills;
    QWidget* _roundOffSection = nullptr;
    std::vector<QPushButton*> _roundOffPills;
    QLabel* _originValue = nullptr;
    QLabel* _discountCaption = nullptr;
    QLabel* _discountValue = nullptr;
    QLabel* _payableValue = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _confirm = nullptr;
    bool _shownOnce = false;
};
