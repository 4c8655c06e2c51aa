#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// A spinning arc that says "working"; it only animates while visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QColor color, int diameter = 28, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor _color;
    int _diameter;
    int _angle = 0;
    QTimer* _timer;
};
