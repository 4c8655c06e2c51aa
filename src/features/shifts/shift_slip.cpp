#include "features/shifts/shift_slip.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "features/shifts/shift_summary_rows.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <memory>

namespace {

constexpr qreal kMmPerInch = 25.4;
constexpr int kPdfResolution = 300;
// PDF pages cannot be endless: a roll slip longer than this goes on over further pages.
constexpr qreal kLongestRollMm = 2000;
constexpr double kDifferenceThreshold = 0.01;
const QString kNoTime = QStringLiteral("—");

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

constexpr PaperLook kRollLook{80, 0, 3.5, 4, 0, 9, 12, 10, 7.5, 0.18, 2.2, 0.25, false, false};
constexpr PaperLook kA4Look{210, 297, 20, 18, 140, 10.5, 15, 12, 8.5, 0.16, 2.8, 0.3, true, true};

const PaperLook& lookOf(SlipPaper paper) {
    return paper == SlipPaper::a4 ? kA4Look : kRollLook;
}

struct Run {
    QString text;
    bool strong = false;
    bool warn = false;
};

// One unit of the slip's layout, measured and painted alike.
struct Piece {
    enum class Kind { title, centred, section, row, heading, text, columns, rule, footer };
    Kind kind = Kind::text;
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
    SlipLayout(const PaperLook& look, const QPaintDevice* device, qreal areaWidth)
        : _look(look), _device(device), _dpi(device->logicalDpiY()) {
        const qreal column = look.columnMm > 0 ? std::min(px(look.columnMm), areaWidth) : areaWidth;
        _left = (areaWidth - column) / 2;
        _width = column;
    }

    qreal px(qreal mm) const { return mm / kMmPerInch * _dpi; }
    qreal mm(qreal pixels) const { return pixels / _dpi * kMmPerInch; }

    // The piece's height; painted at `top` when a painter is given.
    qreal place(const Piece& piece, qreal top, QPainter* painter) const {
        switch (piece.kind) {
            case Piece::Kind::title: {
                const QFont font = _font(_look.titlePt, true);
                const qreal height = _textHeight(font, piece.left, _width);
                if (painter) {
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
                const qreal above = _lineHeight(font) * 0.3;
                return above +
                       _line(painter, font, top + above, piece.left, Qt::AlignLeft, _colour(piece));
            }
            case Piece::Kind::text: {
                const QFont font = _font(_look.textPt, piece.strong || _boldWarning(piece));
                return _line(painter, font, top, piece.left, Qt::AlignLeft, _colour(piece));
            }
            case Piece::Kind::row:
            case Piece::Kind::heading:
                return _pair(piece, top, painter);
            case Piece::Kind::columns:
                return _columns(piece, top, painter);
            case Piece::Kind::rule: {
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

    void paintPageNumber(QPainter& painter, qreal bottom, int page, int pages) const {
        const QFont font = _font(_look.smallPt, false);
        const qreal height = _lineHeight(font);
        _draw(painter, font, _look.inColour ? AppTheme::mutedText : 0xff000000,
              QRectF(_left, bottom - height, _width, height), Qt::AlignHCenter,
              QStringLiteral("%1/%2").arg(page).arg(pages));
    }

private:
    QFont _font(qreal points, bool bold) const {
        QFont font;
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI"),
                          QStringLiteral("PingFang SC"), QStringLiteral("WenQuanYi Micro Hei")});
        font.setPointSizeF(points);
        font.setBold(bold);
        return font;
    }

    qreal _lineHeight(const QFont& font) const { return QFontMetricsF(font, _device).height(); }

    qreal _textHeight(const QFont& font, const QString& text, qreal width) const {
        const QRectF bounds =
            QFontMetricsF(font, _device)
                .boundingRect(QRectF(0, 0, width, 1e7), Qt::TextWordWrap | Qt::AlignLeft, text);
        return std::max(bounds.height(), _lineHeight(font));
    }

    qreal _pad(const QFont& font) const { return _lineHeight(font) * _look.leading; }

    bool _boldWarning(const Piece& piece) const { return piece.warn && !_look.inColour; }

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
        const qreal valueWidth = std::min(
            QFontMetricsF(valueFont, _device).horizontalAdvance(piece.right), _width * 0.6);
        const qreal labelWidth = _width - valueWidth - gap;
        const qreal height = std::max(_textHeight(font, piece.left, labelWidth),
                                      _textHeight(valueFont, piece.right, valueWidth));
        if (painter) {
            const QRgb colour = _colour(piece);
            QRgb valueColour = colour;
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
        const qsizetype count = std::max<qsizetype>(piece.runs.size(), 1);
        const qreal width = _width / qreal(count);
        qreal height = 0;
        qreal pad = 0;
        for (const Run& run : piece.runs) {
            const QFont font = _font(_look.textPt, run.strong);
            pad = std::max(pad, _pad(font));
            height = std::max(height, _textHeight(font, run.text, width));
        }
        if (painter) {
            for (qsizetype i = 0; i < piece.runs.size(); ++i) {
                const Run& run = piece.runs.at(i);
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
QPageLayout pageLayout(SlipPaper paper, qreal rollMm) {
    const PaperLook& look = lookOf(paper);
    const QPageSize size = paper == SlipPaper::a4
                               ? QPageSize(QPageSize::A4)
                               : QPageSize(QSizeF(look.widthMm, rollMm), QPageSize::Millimeter,
                                           QString(), QPageSize::ExactMatch);
    return QPageLayout(size, QPageLayout::Portrait,
                       QMarginsF(look.sideMm, look.topMm, look.sideMm, look.topMm),
                       QPageLayout::Millimeter);
}

// Where each piece goes: its page and its top on that page. A piece that asks to stay with the
// next one moves over with it when they do not fit together.
struct Placement {
    int page = 0;
    qreal top = 0;
    bool skipped = false;  // a rule that would open a page
};

QList<Placement> paginate(const QList<Piece>& pieces, const QList<qreal>& heights,
                          qreal pageHeight) {
    QList<Placement> placements(pieces.size());
    int page = 0;
    qreal y = 0;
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
            if (y == 0 && page > 0 && pieces.at(i).kind == Piece::Kind::rule) {
                placements[i].skipped = true;
                continue;
            }
            y += heights.at(i);
        }
    }
    return placements;
}

// Qt names each glyph of an embedded font after the lowest code point drawn with it, and CJK
// fonts draw the Kangxi radicals (U+2F00…) with the glyphs of their ideographs: "小" would read
// back as "⼩" to a search, a copy or pdftotext. Each such name is put back to the ideograph in
// the ToUnicode maps, which Qt writes uncompressed, at the same length so that every offset of
// the file stays right.
void nameIdeographs(QByteArray& pdf) {
    struct Section {
        QByteArrayView begin;
        QByteArrayView end;
        int sources;
    };
    const Section sections[] = {{"beginbfrange", "endbfrange", 2}, {"beginbfchar", "endbfchar", 1}};
    for (const Section& section : sections) {
        qsizetype from = 0;
        while ((from = pdf.indexOf(section.begin, from)) >= 0) {
            const qsizetype sectionEnd = pdf.indexOf(section.end, from);
            if (sectionEnd < 0) {
                break;
            }
            qsizetype lineStart = from + section.begin.size();
            while (lineStart < sectionEnd) {
                qsizetype lineEnd = pdf.indexOf('\n', lineStart);
                if (lineEnd < 0 || lineEnd > sectionEnd) {
                    lineEnd = sectionEnd;
                }
                QList<std::pair<qsizetype, qsizetype>> codes;  // position and length of hex
                for (qsizetype at = lineStart; at < lineEnd; ++at) {
                    if (pdf.at(at) == '<') {
                        const qsizetype close = pdf.indexOf('>', at);
                        if (close < 0 || close > lineEnd) {
                            break;
                        }
                        codes.append({at + 1, close - at - 1});
                        at = close;
                    }
                }
                const QByteArrayView line(pdf.constData() + lineStart, lineEnd - lineStart);
                // A range mapped onto consecutive code points cannot change one member.
                const bool linearRange = section.sources == 2 && !line.contains('[') &&
                                         codes.size() == 3 &&
                                         pdf.mid(codes[0].first, codes[0].second) !=
                                             pdf.mid(codes[1].first, codes[1].second);
                for (qsizetype c = section.sources; !linearRange && c < codes.size(); ++c) {
                    if (codes[c].second != 4) {
                        continue;
                    }
                    bool ok = false;
                    const uint code = pdf.mid(codes[c].first, 4).toUInt(&ok, 16);
                    if (!ok || code < 0x2E80 || code > 0x2FDF) {
                        continue;
                    }
                    const QString ideograph =
                        QString(QChar(char16_t(code))).normalized(QString::NormalizationForm_KC);
                    if (ideograph.size() != 1 || ideograph.at(0).unicode() == code) {
                        continue;
                    }
                    const QByteArray hex = QByteArray::number(ideograph.at(0).unicode(), 16)
                                               .toUpper()
                                               .rightJustified(4, '0');
                    pdf.replace(codes[c].first, 4, hex);
                }
                lineStart = lineEnd + 1;
            }
            from = sectionEnd;
        }
    }
}

QString operatorLine(const PosShift& shift) {
    return shift.adminName ? QStringLiteral("操作员 %1").arg(*shift.adminName)
                           : shiftOperatorName(shift);
}

QString printedLine(const QDateTime& printedAt) {
    return QStringLiteral("打印时间 %1")
        .arg(printedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

// A file written by a printer set to print into a file gets the same readable text as a saved
// one.
void nameIdeographsInFile(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return;
    }
    QByteArray pdf = in.readAll();
    in.close();
    const QByteArray before = pdf;
    nameIdeographs(pdf);
    if (pdf == before) {
        return;
    }
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(pdf);
        out.commit();
    }
}

void toast(QWidget* anchor, const QString& text) {
    if (OverlayHost* host = anchor ? OverlayHost::of(anchor) : nullptr) {
        host->showToast(text);
    }
}

}  // namespace

SlipShiftBlock slipShiftBlock(const PosShift& shift) {
    SlipShiftBlock block;
    block.heading = shiftOperatorName(shift);
    block.status = shift.isOpen() ? QStringLiteral("进行中") : QStringLiteral("已交班");
    block.period = QStringLiteral("%1 ~ %2").arg(shift.startTime, shift.endTime.value_or(kNoTime));
    block.figures << QStringLiteral("期初 %1").arg(yuanText(shift.openingCash));
    if (shift.closingCash) {
        block.figures << QStringLiteral("实点 %1").arg(yuanText(*shift.closingCash));
    }
    if (shift.cashDifference) {
        block.difference = QStringLiteral("差异 %1").arg(yuanText(*shift.cashDifference));
        block.differenceAbnormal = std::abs(*shift.cashDifference) >= kDifferenceThreshold;
    }
    return block;
}

ShiftSlip closedShiftSlip(const PosShift& shift, const PosShiftSummary& summary,
                          const QString& shopLine, const QDateTime& printedAt) {
    ShiftSlip slip;
    slip.title = QStringLiteral("交班小票");
    if (!shopLine.isEmpty()) {
        slip.headerLines << shopLine;
    }
    slip.headerLines << operatorLine(shift);
    slip.headerLines << QStringLiteral("开班 %1").arg(shift.startTime);
    slip.headerLines << QStringLiteral("交班 %1").arg(shift.endTime.value_or(kNoTime));
    slip.summary = summary;
    slip.footer = printedLine(printedAt);
    const QDate ended =
        shift.endTime ? QDate::fromString(shift.endTime->left(10), Qt::ISODate) : QDate();
    slip.day = ended.isValid() ? ended : printedAt.date();
    return slip;
}

ShiftSlip dailyReportSlip(QDate day, const PosDailyReport& report, const QString& shopLine,
                          const QDateTime& printedAt) {
    ShiftSlip slip;
    slip.title = QStringLiteral("日结报表 %1").arg(day.toString(QStringLiteral("yyyy-MM-dd")));
    if (!shopLine.isEmpty()) {
        slip.headerLines << shopLine;
    }
    slip.summary = report.summary;
    slip.shifts = report.shifts;
    slip.listsShifts = true;
    slip.footer = printedLine(printedAt);
    slip.day = day;
    return slip;
}

bool paintSlip(const ShiftSlip& slip, SlipPaper paper, QPagedPaintDevice* device) {
    const PaperLook& look = lookOf(paper);
    const QList<Piece> pieces = piecesOf(slip, look);
    // The page is set first at its full length to learn the width the device gives (a printer
    // may keep margins of its own), then fitted to the slip on roll paper.
    device->setPageLayout(pageLayout(paper, kLongestRollMm));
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
        const qreal fitted = std::ceil(layout.mm(total) + 2 * look.topMm + 1);
        device->setPageLayout(pageLayout(paper, std::min(fitted, kLongestRollMm)));
    }
    qreal pageHeight = device->pageLayout().paintRectPixels(dpi).height();
    QList<Placement> placements = paginate(pieces, heights, pageHeight);
    const int pages = placements.isEmpty() ? 1 : placements.back().page + 1;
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
        while (page < placement.page) {
            if (pageCount > 1) {
                layout.paintPageNumber(painter, pageHeight + layout.pageNumberBand(), page + 1,
                                       pageCount);
            }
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
    if (pageCount > 1) {
        layout.paintPageNumber(painter, pageHeight + layout.pageNumberBand(), page + 1, pageCount);
    }
    return painter.end();
}

bool saveSlipPdf(const ShiftSlip& slip, SlipPaper paper, const QString& path, QString* error) {
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(kPdfResolution);
        writer.setTitle(slip.title);
        writer.setCreator(QStringLiteral("mall-pos"));
        if (!paintSlip(slip, paper, &writer)) {
            if (error) {
                *error = QStringLiteral("无法生成PDF");
            }
            return false;
        }
    }
    nameIdeographs(pdf);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

QString defaultSlipPdfPath(const ShiftSlip& slip) {
    const QString day = slip.day.toString(QStringLiteral("yyyy-MM-dd"));
    QString name = slip.title.simplified();
    if (!day.isEmpty() && !name.contains(day)) {
        name += QLatin1Char(' ') + day;
    }
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    for (const QChar bad : QStringLiteral("/\\:*?\"<>|")) {
        name.remove(bad);
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath();
    }
    return QDir(folder).filePath(name + QStringLiteral(".pdf"));
}

void saveSlipPdfAs(QWidget* parent, const ShiftSlip& slip, SlipPaper paper, const SlipDone& done) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("保存PDF"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PDF (*.pdf)"));
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    const QFileInfo suggested(defaultSlipPdfPath(slip));
    dialog->setDirectory(suggested.absolutePath());
    dialog->selectFile(suggested.fileName());
    QObject::connect(
        dialog, &QFileDialog::fileSelected, dialog, [slip, paper, done](const QString& path) {
            QString error;
            const bool saved = saveSlipPdf(slip, paper, path, &error);
            if (done) {
                done(saved, saved ? QStringLiteral("已保存 %1").arg(QFileInfo(path).fileName())
                                  : QStringLiteral("保存失败：%1").arg(error));
            }
        });
    dialog->open();
}

void printSlip(QWidget* parent, const ShiftSlip& slip, SlipPaper paper, const SlipDone& done) {
    // The dialog keeps a plain pointer to the printer: the connection below owns it, and a
    // connection ends only after its sender's destructor has run.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(slip.title);
    printer->setCreator(QStringLiteral("mall-pos"));
    printer->setPageLayout(pageLayout(paper, 200));
    auto* dialog = new QPrintDialog(printer.get(), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("打印"));
    QObject::connect(dialog, qOverload<QPrinter*>(&QPrintDialog::accepted), dialog,
                     [printer, slip, paper, done](QPrinter*) {
                         const bool printed = paintSlip(slip, paper, printer.get());
                         if (printed && printer->outputFormat() == QPrinter::PdfFormat &&
                             !printer->outputFileName().isEmpty()) {
                             nameIdeographsInFile(printer->outputFileName());
                         }
                         if (done) {
                             const QString message = printed ? QStringLiteral("已提交打印")
                                                             : QStringLiteral("打印失败");
                             done(printed, message);
                         }
                     });
    dialog->open();
}

QWidget* createSlipActions(const std::function<ShiftSlip()>& makeSlip, SlipPaper paper,
                           QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("slipActions"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The roll of the counter's receipt printer, or an office printer's A4.
    auto* papers = new QComboBox(row);
    papers->setObjectName(QStringLiteral("slipPaper"));
    papers->addItem(QStringLiteral("80mm 小票"), static_cast<int>(SlipPaper::receipt80mm));
    papers->addItem(QStringLiteral("A4"), static_cast<int>(SlipPaper::a4));
    papers->setCurrentIndex(papers->findData(static_cast<int>(paper)));
    papers->setFocusPolicy(Qt::NoFocus);
    papers->setMinimumHeight(AppTheme::secondaryButtonHeight);
    papers->setStyleSheet(QStringLiteral("QComboBox { background: white; color: %1; border: 1px "
                                         "solid %2; border-radius: %3px; padding: 0 12px; "
                                         "font-size: 15px; }")
                              .arg(AppTheme::css(AppTheme::text), AppTheme::css(AppTheme::border))
                              .arg(AppTheme::buttonRadius));
    layout->addWidget(papers);
    auto* save = new QPushButton(QStringLiteral("保存PDF"), row);
    save->setObjectName(QStringLiteral("slipSave"));
    save->setIcon(icons::icon(QStringLiteral("file_pdf"), AppTheme::color(AppTheme::mutedText)));
    auto* print = new QPushButton(QStringLiteral("打印"), row);
    print->setObjectName(QStringLiteral("slipPrint"));
    print->setIcon(icons::icon(QStringLiteral("printer"), AppTheme::color(AppTheme::mutedText)));
    for (QPushButton* button : {save, print}) {
        button->setProperty("role", QStringLiteral("secondary"));
        button->setFocusPolicy(Qt::NoFocus);  // the scanner's focus stays in the search field
        layout->addWidget(button, 1);
    }
    const auto report = [guard = QPointer<QWidget>(row)](bool, const QString& message) {
        if (guard) {
            toast(guard, message);
        }
    };
    const auto chosen = [papers] { return static_cast<SlipPaper>(papers->currentData().toInt()); };
    QObject::connect(save, &QPushButton::clicked, row, [row, makeSlip, chosen, report] {
        saveSlipPdfAs(row, makeSlip(), chosen(), report);
    });
    QObject::connect(print, &QPushButton::clicked, row, [row, makeSlip, chosen, report] {
        printSlip(row, makeSlip(), chosen(), report);
    });
    return row;
}
