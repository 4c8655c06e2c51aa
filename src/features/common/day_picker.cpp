/*
 * Shows a month calendar in Chinese, bounded to a day range, inside an overlay dialog, and returns
 * the chosen day. The picker finishes the overlay with the QDate itself, so showDayPicker reads it
 * back out of the std::any result. A dismissal leaves the result empty.
 */
#include "features/common/day_picker.h"

#include "core/navigation/overlay_host.h"
#include "features/common/sheet_parts.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <any>

DayPicker::DayPicker(QDate initial, QDate earliest, QDate latest, QWidget* parent)
    : QWidget(parent), _calendar(new QCalendarWidget) {
    setObjectName(QStringLiteral("dayPicker"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(dialogTitleLabel(QStringLiteral("选择日期")));
    _calendar->setObjectName(QStringLiteral("dayPickerCalendar"));
    _calendar->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    _calendar->setFirstDayOfWeek(Qt::Monday);
    _calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    _calendar->setGridVisible(false);
    // Days outside earliest to latest cannot be chosen in the calendar.
    _calendar->setDateRange(earliest, latest);
    _calendar->setSelectedDate(initial);
    _calendar->setMinimumSize(320, 260);
    layout->addWidget(_calendar);
    // A click on a day, or Enter on the selected one, chooses it.
    connect(_calendar, &QCalendarWidget::clicked, this,
            [this](QDate day) { OverlayHost::finish(this, day); });
    connect(_calendar, &QCalendarWidget::activated, this,
            [this](QDate day) { OverlayHost::finish(this, day); });
}

QCoro::Task<std::optional<QDate>> showDayPicker(QWidget* context, QDate initial, QDate earliest,
                                                QDate latest) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        // Without an overlay host no picker appears, and the answer is the same as a dismissal.
        co_return std::nullopt;
    }
    const std::optional<std::any> result =
        co_await host->present(new DayPicker(initial, earliest, latest), {OverlayKind::Dialog});
    if (!result) {
        co_return std::nullopt;
    }
    // Both calendar signals finish the overlay with a QDate, so this cast matches what the picker
    // hands back.
    co_return std::any_cast<QDate>(*result);
}
