/*
 * Lays out and paints a ShiftSlip on a paged device, as an 80 mm roll or as A4. piecesOf flattens
 * the slip into Pieces; SlipLayout::place measures a piece when given no painter and paints it at
 * a given top with the same code when given one, so heights and painting agree. paginate assigns
 * each piece a page and a top while honouring keepWithNext. paintSlip chains them: it learns the
 * printable width, shortens a roll page to the slip's length, and reserves a band for page numbers
 * when more than one page results.
 */
#include "features/shifts/slip_painter.h"

#include "core/theme/app_theme.h"
#include "features/shifts/shift_summary_rows.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>

#include <cmath>

namespace {

constexpr qreal kMmPerInch = 25.4;
// PDF pages cannot be endless: a roll slip longer than this goes on over further pages.
constexpr qreal kLongestRollMm = 2000;

// Sizes are in millimetres, font sizes in points; one constant per paper.
struct PaperLook {
    qreal widthMm;
    qreal heightMm;  // 0: as long as the slip
    qreal sideMm;
    qreal topMm;     // and bottom
    qreal columnMm;  // the text column, centred; 0 takes the whole width
    qreal textPt;
    qreal titlePt;
    qreal strongPt;
    qreal smallPt;
    qreal leading;  // space above and below a line, in lines
    qreal ruleGapMm;
    qreal rulePenMm;
    bool inColour;  // roll printers print black only: warnings are bold there
    bool figuresSideBySide;
};

// The roll is 80 mm wide, fitted in length to its content, full width for text, black only, with
// one figure per line.
constexpr PaperLook kRollLook{80, 0, 3.5, 4, 0, 9, 12, 10, 7.5, 0.18, 2.2, 0.25, false, false};
// On A4 the text column is 140 mm, centred in the 170 mm left between the 20 mm sides.
constexpr PaperLook kA4Look{210, 297, 20, 18, 140, 10.5, 15, 12, 8.5, 0.16, 2.8, 0.3, true, true};

const PaperLook& lookOf(SlipPaper paper) {
    return paper == SlipPaper::a4 ? kA4Look : kRollLook;
}

// One figure of a shift block, kept with its emphasis so it can be laid out either in a column or
// on a line of its own.
struct Run {
    QString text;
    bool strong = false;
    bool warn = false;
};

// One unit of the slip's layout, measured and painted alike.
struct Piece {
    enum class Kind { title, centred, section, row, heading, text, columns, rule, footer };
    Kind kind = Kind::text;
    // The main text; `right` is the value of a row or the status of a heading, and `runs` fills a
    // columns piece.
    QString left;
    QString right;
    QList<Run> runs;
    bool strong = false;
    bool warn = false;
    bool muted = false;
    bool accent = false;  // the heading's right word
    bool dashed = false;
    bool keepWithNext = false;  // a page never breaks after it
};

// A rule opens what follows it: it never ends a page, and opening one it is left out.
Piece rule(bool dashed) {
    Piece piece;
    piece.kind = Piece::Kind::rule;
    piece.dashed = dashed;
    piece.keepWithNext = true;
    return piece;
}

Piece textPiece(Piece::Kind kind, const QString& left, bool muted = false) {
    Piece piece;
    piece.kind = kind;
    piece.left = left;
    piece.muted = muted;
    return piece;
}

QList<Piece> piecesOf(const ShiftSlip& slip, const PaperLook& look) {
    // Roll paper is the look without colour; there the main rules are dashed, on A4 they are
    // solid.
    const bool roll = !look.inColour;
    QList<Piece> pieces;
    pieces << textPiece(Piece::Kind::title, slip.title);
    for (const QString& line : slip.headerLines) {
        pieces << textPiece(Piece::Kind::centred, line, true);
    }
    pieces << rule(roll);
    if (slip.listsShifts) {
        Piece section = textPiece(Piece::Kind::section, QStringLiteral("当天汇总"));
        section.keepWithNext = true;
        pieces << section;
    }
    // The rules inside the summary are always dashed, one before each row that opens a group.
    for (const SummaryRow& row : summaryRows(slip.summary)) {
        if (row.separatorBefore) {
            pieces << rule(true);
        }
        Piece piece = textPiece(Piece::Kind::row, row.label);
        piece.right = row.value;
        piece.strong = row.strong;
        piece.warn = row.warn;
        pieces << piece;
    }
    if (slip.listsShifts) {
        pieces << rule(roll);
        Piece section = textPiece(Piece::Kind::section, QStringLiteral("当天班次"));
        section.keepWithNext = true;
        pieces << section;
        if (slip.shifts.isEmpty()) {
            const QString none = QStringLiteral("当天没有开班记录");
            pieces << textPiece(Piece::Kind::text, none, true);
        }
        for (qsizetype i = 0; i < slip.shifts.size(); ++i) {
            const PosShift& shift = slip.shifts.at(i);
            if (i > 0) {
                pieces << rule(true);
            }
            const SlipShiftBlock block = slipShiftBlock(shift);
            Piece heading = textPiece(Piece::Kind::heading, block.heading);
            heading.right = block.status;
            // Only the colour of the heading's status uses this, and only on A4.
            heading.accent = shift.isOpen();
            heading.keepWithNext = true;
            pieces << heading;
            Piece period = textPiece(Piece::Kind::text, block.period, true);
            period.keepWithNext = true;
            pieces << period;
            QList<Run> runs;
            for (const QString& figure : block.figures) {
                runs << Run{figure};
            }
            if (!block.difference.isEmpty()) {
                runs << Run{block.difference, true, block.differenceAbnormal};
            }
            // A4 puts a shift's figures into one columns piece; the roll gives each its own line,
            // every one but the last kept with the next, so with the heading and period before
            // them a shift block moves to a new page whole.
            if (look.figuresSideBySide) {
                Piece columns;
                columns.kind = Piece::Kind::columns;
                columns.runs = runs;
                pieces << columns;
            } else {
                for (qsizetype r = 0; r < runs.size(); ++r) {
                    Piece figure = textPiece(Piece::Kind::text, runs.at(r).text);
                    figure.strong = runs.at(r).strong;
                    figure.warn = runs.at(r).warn;
                    figure.keepWithNext = r + 1 < runs.size();
                    pieces << figure;
                }
            }
        }
    }
    pieces << rule(roll);
    pieces << textPiece(Piece::Kind::footer, slip.footer, true);
    return pieces;
}

// Measures and paints pieces in the device's pixels, so that what was measured is what is
// painted.
class SlipLayout {
public:
    // The column sits inside the printable width. E.g. at 300 dpi a 140 mm column is about 1653.5
    // px; in a 170 mm area, about 2007.9 px, it starts about 177.2 px, or 15 mm, from the left.
    SlipLayout(const PaperLook& look, const QPaintDevice* device, qreal areaWidth)
        : _look(look), _device(device), _dpi(device->logicalDpiY()) {
        const qreal column = look.columnMm > 0 ? std::min(px(look.columnMm), areaWidth) : areaWidth;
        _left = (areaWidth - column) / 2;
        _width = column;
    }

    // Conversions at the device's vertical logical DPI; the horizontal DPI is assumed to match.
    qreal px(qreal mm) const { return mm / kMmPerInch * _dpi; }
    qreal mm(qreal pixels) const { return pixels / _dpi * kMmPerInch; }

    // The piece's height; painted at `top` when a painter is given.
    qreal place(const Piece& piece, qreal top, QPainter* painter) const {
        // Every case returns the full vertical space the piece takes, padding included, so the
        // heights summed in paintSlip give the slip's length.
        switch (piece.kind) {
            case Piece::Kind::title: {
                const QFont font = _font(_look.titlePt, true);
                const qreal height = _textHeight(font, piece.left, _width);
                if (painter) {
                    // The title is in the brand colour on A4 and black on the roll, with 0.4 of a
                    // text line of space below it.
                    _draw(*painter, font, _look.inColour ? AppTheme::brand : 0xff000000,
                          QRectF(_left, top, _width, height), Qt::AlignHCenter, piece.left);
                }
                return height + _lineHeight(_font(_look.textPt, false)) * 0.4;
            }
            case Piece::Kind::centred:
            case Piece::Kind::footer: {
                const QFont font =
                    _font(piece.kind == Piece::Kind::footer ? _look.smallPt : _look.textPt, false);
                return _line(painter, font, top, piece.left, Qt::AlignHCenter, _colour(piece));
            }
            case Piece::Kind::section: {
                const QFont font = _font(_look.strongPt, true);
                // A section gets 0.3 of its own line height above it, on top of the padding _line
                // adds.
                const qreal above = _lineHeight(font) * 0.3;
                return above +
                       _line(painter, font, top + above, piece.left, Qt::AlignLeft, _colour(piece));
            }
            case Piece::Kind::text: {
                // On the roll a warning cannot be coloured, so it is set in bold instead.
                const QFont font = _font(_look.textPt, piece.strong || _boldWarning(piece));
                return _line(painter, font, top, piece.left, Qt::AlignLeft, _colour(piece));
            }
            case Piece::Kind::row:
            case Piece::Kind::heading:
                return _pair(piece, top, painter);
            case Piece::Kind::columns:
                return _columns(piece, top, painter);
            case Piece::Kind::rule: {
                // A rule takes ruleGapMm of height and is drawn at half that height across the
                // column. Qt's dash pattern counts in pen widths, so {4, 3} means dashes four
                // widths long with gaps of three.
                const qreal height = px(_look.ruleGapMm);
                if (painter) {
                    QPen pen(_look.inColour ? AppTheme::color(AppTheme::fieldBorder)
                                            : QColor(Qt::black));
                    pen.setWidthF(px(_look.rulePenMm));
                    if (piece.dashed) {
                        pen.setStyle(Qt::CustomDashLine);
                        pen.setDashPattern({4, 3});
                    }
                    painter->setPen(pen);
                    const qreal y = top + height / 2;
                    painter->drawLine(QPointF(_left, y), QPointF(_left + _width, y));
                }
                return height;
            }
        }
        return 0;
    }

    // A small line below the column, for the page numbers of a slip of several pages.
    qreal pageNumberBand() const { return _lineHeight(_font(_look.smallPt, false)) * 1.5; }

    // The number, "2/3" for example, is drawn in the line of height just above `bottom`, centred
    // on the column.
    void paintPageNumber(QPainter& painter, qreal bottom, int page, int pages) const {
        const QFont font = _font(_look.smallPt, false);
        const qreal height = _lineHeight(font);
        _draw(painter, font, _look.inColour ? AppTheme::mutedText : 0xff000000,
              QRectF(_left, bottom - height, _width, height), Qt::AlignHCenter,
              QStringLiteral("%1/%2").arg(page).arg(pages));
    }

private:
    // The first installed family in the list is used, so the slip keeps CJK glyphs on each
    // platform that has one of them.
    QFont _font(qreal points, bool bold) const {
        QFont font;
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI"),
                          QStringLiteral("PingFang SC"), QStringLiteral("WenQuanYi Micro Hei")});
        font.setPointSizeF(points);
        font.setBold(bold);
        return font;
    }

    qreal _lineHeight(const QFont& font) const { return QFontMetricsF(font, _device).height(); }

    // Wraps at `width` in a rectangle tall enough not to limit the text, and never returns less
    // than one line, so empty text still takes a line.
    qreal _textHeight(const QFont& font, const QString& text, qreal width) const {
        const QRectF bounds =
            QFontMetricsF(font, _device)
                .boundingRect(QRectF(0, 0, width, 1e7), Qt::TextWordWrap | Qt::AlignLeft, text);
        return std::max(bounds.height(), _lineHeight(font));
    }

    // `leading` is a fraction of a line, e.g. 0.18 on the roll, added above and again below the
    // text.
    qreal _pad(const QFont& font) const { return _lineHeight(font) * _look.leading; }

    bool _boldWarning(const Piece& piece) const { return piece.warn && !_look.inColour; }

    // Black on the roll whatever the piece; on A4 a warning takes the error colour, before muted
    // and plain text are told apart.
    QRgb _colour(const Piece& piece) const {
        if (!_look.inColour) {
            return 0xff000000;
        }
        if (piece.warn) {
            return AppTheme::error;
        }
        return piece.muted ? AppTheme::mutedText : AppTheme::text;
    }

    void _draw(QPainter& painter, const QFont& font, QRgb colour, const QRectF& rect,
               Qt::Alignment align, const QString& text) const {
        painter.setFont(font);
        painter.setPen(AppTheme::color(colour));
        // Top alignment and word wrap are always added, so text fills its rectangle from the top
        // the same way _textHeight measured it.
        painter.drawText(rect, int(align | Qt::AlignTop | Qt::TextWordWrap), text);
    }

    qreal _line(QPainter* painter, const QFont& font, qreal top, const QString& text,
                Qt::Alignment align, QRgb colour) const {
        const qreal pad = _pad(font);
        const qreal height = _textHeight(font, text, _width);
        if (painter) {
            _draw(*painter, font, colour, QRectF(_left, top + pad, _width, height), align, text);
        }
        return height + 2 * pad;
    }

    // Label at the left, value at the right; a long label wraps beside its value.
    qreal _pair(const Piece& piece, qreal top, QPainter* painter) const {
        const bool heading = piece.kind == Piece::Kind::heading;
        const bool bold = heading || piece.strong || _boldWarning(piece);
        const QFont font = _font(piece.strong ? _look.strongPt : _look.textPt, bold);
        const QFont valueFont = heading ? _font(_look.textPt, false) : font;
        const qreal pad = _pad(font);
        const qreal gap = px(2);
        // The value takes its natural width up to 60% of the column, and the label gets the rest
        // less a 2 mm gap. On the 73 mm roll column a value is capped at 43.8 mm.
        const qreal valueWidth = std::min(
            QFontMetricsF(valueFont, _device).horizontalAdvance(piece.right), _width * 0.6);
        const qreal labelWidth = _width - valueWidth - gap;
        // The taller of the two sides sets the height, so a wrapped label or value both fit.
        const qreal height = std::max(_textHeight(font, piece.left, labelWidth),
                                      _textHeight(valueFont, piece.right, valueWidth));
        if (painter) {
            const QRgb colour = _colour(piece);
            QRgb valueColour = colour;
            // On A4 a heading's status is in the brand colour for an open shift and muted for a
            // closed one.
            if (heading && _look.inColour) {
                valueColour = piece.accent ? AppTheme::brand : AppTheme::mutedText;
            }
            _draw(*painter, font, colour, QRectF(_left, top + pad, labelWidth, height),
                  Qt::AlignLeft, piece.left);
            _draw(*painter, valueFont, valueColour,
                  QRectF(_left + _width - valueWidth, top + pad, valueWidth, height),
                  Qt::AlignRight, piece.right);
        }
        return height + 2 * pad;
    }

    // Figures side by side in equal columns.
    qreal _columns(const Piece& piece, qreal top, QPainter* painter) const {
        // With no runs the divisor stays 1 and the piece takes no height.
        const qsizetype count = std::max<qsizetype>(piece.runs.size(), 1);
        const qreal width = _width / qreal(count);
        qreal height = 0;
        qreal pad = 0;
        for (const Run& run : piece.runs) {
            const QFont font = _font(_look.textPt, run.strong);
            // The largest padding among the runs is used for all of them, so every column starts
            // at the same top.
            pad = std::max(pad, _pad(font));
            height = std::max(height, _textHeight(font, run.text, width));
        }
        if (painter) {
            for (qsizetype i = 0; i < piece.runs.size(); ++i) {
                const Run& run = piece.runs.at(i);
                // A blank piece carrying only the run's warning lets _colour pick the colour for
                // the run.
                Piece tone;
                tone.warn = run.warn;
                _draw(*painter, _font(_look.textPt, run.strong), _colour(tone),
                      QRectF(_left + width * qreal(i), top + pad, width, height), Qt::AlignLeft,
                      run.text);
            }
        }
        return height + 2 * pad;
    }

    const PaperLook& _look;
    const QPaintDevice* _device;
    qreal _dpi;
    qreal _left = 0;
    qreal _width = 0;
};

// A4, or a roll slip of the given length.
// Where each piece goes: its page and its top on that page. A piece that asks to stay with the
// next one moves over with it when they do not fit together.
struct Placement {
    int page = 0;
    qreal top = 0;
    bool skipped = false;  // a rule that would open a page
};

// Each step takes a group: a piece and the ones after it that it is kept with, ending at the first
// piece that does not ask for this or at the last piece. E.g. a heading, a period and two figures,
// with every keepWithNext set but the last, form one group of four.
QList<Placement> paginate(const QList<Piece>& pieces, const QList<qreal>& heights,
                          qreal pageHeight) {
    QList<Placement> placements(pieces.size());
    int page = 0;
    qreal y = 0;
    // Half a pixel of tolerance, so a group that fits exactly is not pushed on by rounding.
    const qreal slack = 0.5;
    for (qsizetype i = 0; i < pieces.size();) {
        qsizetype end = i;
        while (end < pieces.size() - 1 && pieces.at(end).keepWithNext) {
            ++end;
        }
        ++end;
        qreal groupHeight = 0;
        for (qsizetype k = i; k < end; ++k) {
            groupHeight += heights.at(k);
        }
        // A group that does not fit goes on to a new page whole unless it already starts one; a
        // group taller than a page still breaks inside, by the check per piece below.
        if (y > 0 && y + groupHeight > pageHeight + slack) {
            ++page;
            y = 0;
        }
        for (; i < end; ++i) {
            if (y > 0 && y + heights.at(i) > pageHeight + slack) {
                ++page;
                y = 0;
            }
            placements[i].page = page;
            placements[i].top = y;
            // A rule at the top of any page after the first keeps its page but takes no height and
            // is not painted.
            if (y == 0 && page > 0 && pieces.at(i).kind == Piece::Kind::rule) {
                placements[i].skipped = true;
                continue;
            }
            y += heights.at(i);
        }
    }
    return placements;
}

}  // namespace

// A4 is the standard size; the roll is 80 mm wide by `rollMm` long, matched exactly so it is not
// snapped to a standard size. Margins are the side and top margins of the look, in millimetres.
QPageLayout slipPageLayout(SlipPaper paper, qreal rollMm) {
    const PaperLook& look = lookOf(paper);
    const QPageSize size = paper == SlipPaper::a4
                               ? QPageSize(QPageSize::A4)
                               : QPageSize(QSizeF(look.widthMm, rollMm), QPageSize::Millimeter,
                                           QString(), QPageSize::ExactMatch);
    return QPageLayout(size, QPageLayout::Portrait,
                       QMarginsF(look.sideMm, look.topMm, look.sideMm, look.topMm),
                       QPageLayout::Millimeter);
}

bool paintSlip(const ShiftSlip& slip, SlipPaper paper, QPagedPaintDevice* device) {
    const PaperLook& look = lookOf(paper);
    const QList<Piece> pieces = piecesOf(slip, look);
    // The page is set first at its full length to learn the width the device gives (a printer
    // may keep margins of its own), then fitted to the slip on roll paper.
    device->setPageLayout(slipPageLayout(paper, kLongestRollMm));
    // Widths and heights below are in the device's pixels at this DPI, the same unit SlipLayout
    // measures in.
    const int dpi = device->logicalDpiY();
    const qreal width = device->pageLayout().paintRectPixels(dpi).width();
    const SlipLayout layout(look, device, width);
    QList<qreal> heights;
    qreal total = 0;
    for (const Piece& piece : pieces) {
        heights << layout.place(piece, 0, nullptr);
        total += heights.back();
    }
    if (look.heightMm <= 0) {
        // The content in millimetres plus top and bottom margins and 1 mm, rounded up; e.g. 153.2
        // mm of content gives a 163 mm page, and nothing is longer than 2000 mm.
        const qreal fitted = std::ceil(layout.mm(total) + 2 * look.topMm + 1);
        device->setPageLayout(slipPageLayout(paper, std::min(fitted, kLongestRollMm)));
    }
    qreal pageHeight = device->pageLayout().paintRectPixels(dpi).height();
    QList<Placement> placements = paginate(pieces, heights, pageHeight);
    const int pages = placements.isEmpty() ? 1 : placements.back().page + 1;
    // The second pass uses pages shortened by the page-number band, which may move pieces on and
    // add pages, so the count is taken again from its result.
    if (pages > 1) {
        pageHeight -= layout.pageNumberBand();
        placements = paginate(pieces, heights, pageHeight);
    }
    const int pageCount = placements.isEmpty() ? 1 : placements.back().page + 1;

    QPainter painter;
    if (!painter.begin(device)) {
        return false;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    int page = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const Placement& placement = placements.at(i);
        // Before moving to the next page, the page being left gets its number at the bottom of the
        // band below the shortened area.
        while (page < placement.page) {
            if (pageCount > 1) {
                layout.paintPageNumber(painter, pageHeight + layout.pageNumberBand(), page + 1,
                                       pageCount);
            }
            // A page that cannot be added ends painting and reports failure.
            if (!device->newPage()) {
                painter.end();
                return false;
            }
            ++page;
        }
        if (!placement.skipped) {
            layout.place(pieces.at(i), placement.top, &painter);
        }
    }
    // The last page gets its number here, since no page break follows it.
    if (pageCount > 1) {
        layout.paintPageNumber(painter, pageHeight + layout.pageNumberBand(), page + 1, pageCount);
    }
    // The result of ending the painter is returned, so a device that fails to finish the output
    // reports false.
    return painter.end();
}
