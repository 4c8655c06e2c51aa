/*
 * Works out day ranges and shows them in a bar: optional preset chips, plus two day buttons that
 * open the day picker. A preset maps to a range counted from today. Picking either end turns the
 * range custom and keeps first no later than last. Every change goes through setRange, which
 * redraws the chips and the buttons. Only changes the cashier makes (_choose) emit rangeChosen.
 */
#include "features/common/day_range.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/day_picker.h"
#include "features/common/flow_layout.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

namespace {

QString dayText(QDate day) {
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

DayRange DayRange::of(Preset preset, QDate today) {
    switch (preset) {
        case Preset::yesterday:
            // Yesterday is a one-day range, with both ends at today minus one day.
            return {preset, today.addDays(-1), today.addDays(-1)};
        case Preset::week:
            // Seven days counting today: from today minus six through today.
            return {preset, today.addDays(-6), today};
        case Preset::today:
        case Preset::custom:
            break;
    }
    // Today and custom both fall back to a one-day range on today. Custom carries no ends of its
    // own here.
    return {preset, today, today};
}

DayRange DayRange::withFirst(QDate day) const {
    // A start later than the end drags the end along, so first never passes last. For example,
    // start day 10 on a range of day 3 to day 5 gives day 10 to day 10.
    return {Preset::custom, day, last < day ? day : last};
}

DayRange DayRange::withLast(QDate day) const {
    // The mirror case: an end before the start pulls the start back. For example, end day 2 on day
    // 3 to day 5 gives day 2 to day 2.
    return {Preset::custom, first > day ? day : first, day};
}

QDate earliestPickableDay() {
    return QDate(2024, 1, 1);
}

QDate latestPickableDay() {
    // Tomorrow by the local clock, read at each call, so the limit moves on after midnight.
    return QDateTime::currentDateTime().addSecs(24 * 3600).date();
}

DayRangeBar::DayRangeBar(bool withChips, QWidget* parent)
    : QWidget(parent),
      _range(DayRange::of(DayRange::Preset::today, QDate::currentDate())),
      _first(new QPushButton),
      _last(new QPushButton) {
    setObjectName(QStringLiteral("dayRangeBar"));
    setStyleSheet(
        QStringLiteral("QPushButton#rangeChip, QPushButton#rangeDay { background: %1; color: %2;"
                       " border: 1px solid %3; border-radius: 16px; min-height: 32px;"
                       " padding: 0 14px; font-size: 14px; }"
                       "QPushButton#rangeChip:checked { background: %4; color: %1;"
                       " border-color: %4; font-weight: 600; }"
                       "QPushButton#rangeDay[custom=\"true\"] { border: 1.5px solid %4;"
                       " color: %4; }")
            .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::text),
                 AppTheme::css(AppTheme::border), AppTheme::css(AppTheme::brand)));
    auto* layout = new FlowLayout(this, 8);
    if (withChips) {
        const std::pair<DayRange::Preset, const char*> chips[] = {
            {DayRange::Preset::today, "今天"},
            {DayRange::Preset::yesterday, "昨天"},
            {DayRange::Preset::week, "近 7 天"}};
        for (const auto& [preset, label] : chips) {
            auto* chip = new QPushButton(QString::fromUtf8(label));
            chip->setObjectName(QStringLiteral("rangeChip"));
            chip->setCheckable(true);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setFocusPolicy(Qt::NoFocus);
            // The range is computed from the date when the chip is pressed, not when it was built,
            // so a bar left open overnight still gives the right day.
            connect(chip, &QPushButton::clicked, this, [this, preset] {
                _choose(DayRange::of(preset, QDate::currentDate()));
            });
            layout->addWidget(chip);
            _chips << chip;
        }
    }
    for (QPushButton* day : {_first, _last}) {
        day->setObjectName(QStringLiteral("rangeDay"));
        day->setCursor(Qt::PointingHandCursor);
        day->setFocusPolicy(Qt::NoFocus);
        day->setIcon(icons::icon(QStringLiteral("calendar"), AppTheme::color(AppTheme::mutedText), 16));
    }
    _first->setAccessibleName(QStringLiteral("开始日期"));
    _last->setAccessibleName(QStringLiteral("结束日期"));
    connect(_first, &QPushButton::clicked, this, [this] { _pick(true); });
    connect(_last, &QPushButton::clicked, this, [this] { _pick(false); });
    auto* to = plainLabel(QStringLiteral("至"));
    to->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px;").arg(AppTheme::css(AppTheme::mutedText)));
    layout->addWidget(_first);
    layout->addWidget(to);
    layout->addWidget(_last);
    _show();
}

QPushButton* DayRangeBar::chip(DayRange::Preset preset) const {
    // A preset's numeric value is taken as its chip's index, the same rule _show uses. A value
    // past the chips, or a bar built without chips, gives null.
    const auto index = static_cast<qsizetype>(preset);
    return index < _chips.size() ? _chips[index] : nullptr;
}

void DayRangeBar::setRange(const DayRange& range) {
    _range = range;
    _show();
}

void DayRangeBar::_choose(const DayRange& range) {
    setRange(range);
    emit rangeChosen(_range);
}

QCoro::Task<> DayRangeBar::_pick(bool first) {
    // The picker is awaited and may outlive the bar. The guard stops a late pick from touching a
    // deleted bar.
    QPointer<DayRangeBar> self(this);
    const QDate initial = first ? _range.first : _range.last;
    const std::optional<QDate> picked =
        co_await showDayPicker(this, initial, earliestPickableDay(), latestPickableDay());
    if (!self || !picked) {
        co_return;
    }
    // withFirst and withLast always make the range custom, even when the picked day equals the
    // current end.
    _choose(first ? _range.withFirst(*picked) : _range.withLast(*picked));
}

void DayRangeBar::_show() {
    for (qsizetype i = 0; i < _chips.size(); ++i) {
        // Only the chip whose index equals the preset's value is checked. A preset with no
        // matching chip leaves every chip unchecked.
        _chips[i]->setChecked(static_cast<qsizetype>(_range.preset) == i);
    }
    const bool custom = _range.preset == DayRange::Preset::custom;
    for (QPushButton* day : {_first, _last}) {
        day->setProperty("custom", custom);
        // The custom property feeds the [custom="true"] style rule. A dynamic property change
        // alone does not restyle the button, so unpolish and polish make the style sheet apply
        // again.
        day->style()->unpolish(day);
        day->style()->polish(day);
    }
    _first->setText(dayText(_range.first));
    _last->setText(dayText(_range.last));
}
