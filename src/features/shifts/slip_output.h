#pragma once

#include "features/shifts/shift_slip.h"

#include <QString>

#include <functional>

class QWidget;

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

// A row for a sheet: the paper, "保存PDF" and "打印", which ask `makeSlip` for the slip at each
// tap (so it carries the figures and time of that moment) and show the outcome as a toast.
QWidget* createSlipActions(const std::function<ShiftSlip()>& makeSlip, SlipPaper paper,
                           QWidget* parent = nullptr);
