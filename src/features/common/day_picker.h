#pragma once

#include <QDate>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QCalendarWidget;

// A month calendar in a dialog: a tap on a day chooses it.
class DayPicker : public QWidget {
    Q_OBJECT
public:
    DayPicker(QDate initial, QDate earliest, QDate latest, QWidget* parent = nullptr);
    QCalendarWidget* calendar() const { return _calendar; }

private:
    QCalendarWidget* _calendar;
};

// Asks for a day between `earliest` and `latest`; none when the dialog is dismissed.
QCoro::Task<std::optional<QDate>> showDayPicker(QWidget* context, QDate initial, QDate earliest,
                                                QDate latest);
