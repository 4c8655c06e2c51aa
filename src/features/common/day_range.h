#pragma once

#include <QDate>
#include <QList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QPushButton;

// The days a list sheet asks the service for, by a chip or by two picked days.
struct DayRange {
    enum class Preset { today, yesterday, week, custom };

    Preset preset = Preset::today;
    QDate first;
    QDate last;

    // A chip's days, counted in calendar days from `today` (never in hours: a day of a
    // daylight-saving change is 23 or 25 hours long).
    static DayRange of(Preset preset, QDate today);
    // A picked first day; a last day before it moves to it.
    DayRange withFirst(QDate day) const;
    // A picked last day; a first day after it moves to it.
    DayRange withLast(QDate day) const;

    bool operator==(const DayRange&) const = default;
};

// The days a picker offers: from 1 January 2024 to the present moment plus 24 hours, so
// that tomorrow can be chosen.
QDate earliestPickableDay();
QDate latestPickableDay();

// The range chips ("今天", "昨天", "近 7 天"; only when asked for) and the two day buttons with
// "至" between them, in one wrapping row. A tap on a chip (the chosen one too) or a picked day
// announces the new range; a dismissed picker announces nothing.
class DayRangeBar : public QWidget {
    Q_OBJECT
public:
    explicit DayRangeBar(bool withChips, QWidget* parent = nullptr);

    const DayRange& range() const { return _range; }
    void setRange(const DayRange& range);

    // Null without chips.
    QPushButton* chip(DayRange::Preset preset) const;
    QPushButton* firstButton() const { return _first; }
    QPushButton* lastButton() const { return _last; }

    QCoro::Task<> _pick(bool first);

signals:
    void rangeChosen(const DayRange& range);

private:
    void _choose(const DayRange& range);
    void _show();

    DayRange _range;
    QList<QPushButton*> _chips;
    QPushButton* _first;
    QPushButton* _last;
};
