/*
 * Draws a three-quarter arc in the given colour and turns it by 8 degrees every 16 ms. The timer
 * starts on show and stops on hide, so a hidden indicator does no repaints.
 */
#include "core/theme/busy_indicator.h"

#include <QPainter>
#include <QTimer>

BusyIndicator::BusyIndicator(QColor color, int diameter, QWidget* parent)
    : QWidget(parent), _color(color), _diameter(diameter), _timer(new QTimer(this)) {
    _timer->setInterval(16);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 8) % 360;
        update();
    });
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("加载中"));
}

QSize BusyIndicator::sizeHint() const {
    return {_diameter, _diameter};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the diameter but at least 2 px, and the box is inset by that width
    // so the stroke stays inside the widget; at the default 28 px the pen is 2.8.
    const qreal pen = qMax(2.0, _diameter / 10.0);
    QPen arc(_color, pen, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    const QRectF box(pen, pen, width() - 2 * pen, height() - 2 * pen);
    // Qt measures arc angles in sixteenths of a degree, so a start of minus the angle turns the
    // arc clockwise, and the 270-degree span leaves the gap that shows the motion.
    painter.drawArc(box, -_angle * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _timer->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();
}
