#pragma once

#include "data/models/pos_shift.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QPagedPaintDevice;
class QWidget;

// A reconciliation on paper: the closed shift's slip or a day's report. Its figures are the
// rows of `summaryRows(summary)`, the same the screen shows, so paper and screen agree.
struct ShiftSlip {
    QString title;
    QStringList headerLines;  // centred under the title
    PosShiftSummary summary;
    QList<PosShift> shifts;  // one block each, under "当天班次", when `listsShifts`
    bool listsShifts = false;
    QString footer;
    QDate day;  // the day it covers: the default file name carries it
};

enum class SlipPaper { receipt80mm, a4 };

ShiftSlip closedShiftSlip(const PosShift& shift, const PosShiftSummary& summary,
                          const QString& shopLine, const QDateTime& printedAt);
ShiftSlip dailyReportSlip(QDate day, const PosDailyReport& report, const QString& shopLine,
                          const QDateTime& printedAt);

// One shift's block of the daily slip, worded as the daily report sheet words its rows.
struct SlipShiftBlock {
    QString heading;                  // the operator
    QString status;                   // "进行中" or "已交班"
    QString period;                   // "{start} ~ {end or —}"
    QStringList figures;              // "期初 ¥…", then "实点 ¥…" when counted
    QString difference;               // "差异 ¥…", empty when the service sent none
    bool differenceAbnormal = false;  // 0.01 or more either way
};
SlipShiftBlock slipShiftBlock(const PosShift& shift);

// Paints the slip on `device` (a QPdfWriter or a QPrinter alike) after setting its page: on
// roll paper one page 80 mm wide and as long as the slip, on A4 a centred column over as many
// pages as it takes. False when the device could not be painted on.
bool paintSlip(const ShiftSlip& slip, SlipPaper paper, QPagedPaintDevice* device);

// Writes the slip as a PDF file, whole or not at all.
bool saveSlipPdf(const ShiftSlip& slip, SlipPaper paper, const QString& path, QString* error);

// "交班小票-2025-03-07.pdf" in the documents folder.
QString defaultSlipPdfPath(const ShiftSlip& slip);

// The dialogs below open without waiting (no nested event loop) and do their work when the
// operator confirms; `done` then hears the outcome as a text fit for a toast.
using SlipDone = std::function<void(bool ok, const QString& message)>;

// Asks where to save, then writes the PDF there.
void saveSlipPdfAs(QWidget* parent, const ShiftSlip& slip, SlipPaper paper,
                   const SlipDone& done = {});
// Opens the print dialog, then prints on the printer chosen.
void printSlip(QWidget* parent, const ShiftSlip& slip, SlipPaper paper, const SlipDone& done = {});

// A row of two buttons for a sheet, "保存PDF" and "打印", which ask `makeSlip` for the slip at
// each tap (so it carries the figures and time of that moment) and show the outcome as a toast.
QWidget* createSlipActions(const std::function<ShiftSlip()>& makeSlip, SlipPaper paper,
                           QWidget* parent = nullptr);
