#pragma once

#include <QWidget>

class AppScope;
class QLabel;

// The strip below the catalogue in the narrow layout: how many items, what was taken
// off, what is payable. Tapping it opens the cart in a sheet, once the cart has lines.
class CartBar : public QWidget {
    Q_OBJECT
public:
    explicit CartBar(AppScope& scope, QWidget* parent = nullptr);

    QString quantityText() const;
    QString discountText() const;  // empty when nothing was taken off
    QString payableText() const;

signals:
    void openRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _sync();

    AppScope& _scope;
    QLabel* _quantity;
    QLabel* _discount;
    QLabel* _payable;
};
