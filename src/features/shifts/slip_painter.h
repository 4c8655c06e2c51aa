#pragma once

#include "features/shifts/shift_slip.h"

#include <QPageLayout>

class QPagedPaintDevice;

// Paints the slip on `device` (a QPdfWriter or a QPrinter alike) after setting its page: on
// roll paper one page 80 mm wide and as long as the slip, on A4 a centred column over as many
// pages as it takes. False when the device could not be painted on.
bool paintSlip(const ShiftSlip& slip, SlipPaper paper, QPagedPaintDevice* device);

// The page the slip is painted on: 80 mm wide and `rollMm` long on the roll, or A4.
QPageLayout slipPageLayout(SlipPaper paper, qreal rollMm);
