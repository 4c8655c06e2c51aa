/*
 * A pager row that only reports. Its buttons emit pageRequested with the page before or after the
 * one last set; the owner loads that page and calls setState, which recomputes the page count, the
 * position text and which buttons are enabled.
 */
#include "features/common/pager.h"

#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

Pager::Pager(QWidget* parent)
    : QWidget(parent),
      _count(plainLabel()),
      _previous(new QPushButton(QStringLiteral("上一页"))),
      _position(plainLabel()),
      _next(new QPushButton(QStringLiteral("下一页"))) {
    setObjectName(QStringLiteral("pager"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    _count->setObjectName(QStringLiteral("pagerCount"));
    _count->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px;").arg(AppTheme::css(AppTheme::mutedText)));
    _position->setObjectName(QStringLiteral("pagerPosition"));
    _position->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px;").arg(AppTheme::css(AppTheme::text)));
    for (QPushButton* button : {_previous, _next}) {
        button->setProperty("role", QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
    }
    _previous->setObjectName(QStringLiteral("pagerPrevious"));
    _next->setObjectName(QStringLiteral("pagerNext"));
    connect(_previous, &QPushButton::clicked, this, [this] { emit pageRequested(_page - 1); });
    connect(_next, &QPushButton::clicked, this, [this] { emit pageRequested(_page + 1); });
    layout->addWidget(_count);
    layout->addStretch(1);
    layout->addWidget(_previous);
    layout->addWidget(_position);
    layout->addWidget(_next);
    // Starts at page 1 of 1, with no count shown and both buttons off.
    setState(1, 0, false);
}

int Pager::pagesFor(qint64 total, int perPage) {
    if (total <= 0) {
        return 1;
    }
    // Rounds up: 41 orders at 20 a page give 40 / 20 + 1 = 3 pages, and 40 orders give 39 / 20 + 1
    // = 2.
    return static_cast<int>((total - 1) / perPage + 1);
}

void Pager::setState(int page, qint64 total, bool loading, const QString& countText) {
    _page = page;
    _pages = pagesFor(total);
    _count->setText(countText);
    _count->setVisible(!countText.isEmpty());
    _position->setText(positionText());
    // While loading, both buttons are off, so a second tap cannot ask for another page before the
    // first arrives. Otherwise "上一页" is off on page 1 and "下一页" on the last page.
    _previous->setEnabled(!loading && _page > 1);
    _next->setEnabled(!loading && _page < _pages);
}

QString Pager::positionText() const {
    return QStringLiteral("%1 / %2").arg(_page).arg(_pages);
}
