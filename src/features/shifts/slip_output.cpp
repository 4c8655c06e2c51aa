/*
 * Turns a ShiftSlip into output: a PDF on disk, a print job, or a row of controls that starts
 * either. Both ways paint through paintSlip. A saved PDF is built in memory, has its ToUnicode
 * maps corrected by nameIdeographs, and is then written through QSaveFile with owner-only
 * permissions; a print into a PDF file is corrected the same way afterwards, on disk. The dialogs
 * open without blocking and report through a SlipDone callback, which createSlipActions turns into
 * a toast on the row's overlay host.
 */
#include "features/shifts/slip_output.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "features/common/save_folder.h"
#include "features/shifts/slip_painter.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace {

// The PDF writer's dots per inch; paintSlip measures and paints in the device's pixels at its
// logical DPI.
constexpr int kPdfResolution = 300;
// A slip names the operator and the till's takings: for the user alone.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Qt names each glyph of an embedded font after the lowest code point drawn with it, and CJK
// fonts draw the Kangxi radicals (U+2F00…) with the glyphs of their ideographs: "小" would read
// back as "⼩" to a search, a copy or pdftotext. Each such name is put back to the ideograph in
// the ToUnicode maps, which Qt writes uncompressed, at the same length so that every offset of
// the file stays right.
void nameIdeographs(QByteArray& pdf) {
    // Each kind of ToUnicode section and how many source codes open each of its lines: a bfrange
    // line starts with a low and a high code, a bfchar line with one, and the destination codes
    // follow.
    struct Section {
        QByteArrayView begin;
        QByteArrayView end;
        int sources;
    };
    const Section sections[] = {{"beginbfrange", "endbfrange", 2}, {"beginbfchar", "endbfchar", 1}};
    for (const Section& section : sections) {
        qsizetype from = 0;
        // Visits every section of this kind in turn; a begin keyword with no end keyword after it
        // stops the scan for that kind.
        while ((from = pdf.indexOf(section.begin, from)) >= 0) {
            const qsizetype sectionEnd = pdf.indexOf(section.end, from);
            if (sectionEnd < 0) {
                break;
            }
            qsizetype lineStart = from + section.begin.size();
            // Works line by line inside the section; a last line with no newline before the end
            // keyword is cut off at the keyword.
            while (lineStart < sectionEnd) {
                qsizetype lineEnd = pdf.indexOf('\n', lineStart);
                if (lineEnd < 0 || lineEnd > sectionEnd) {
                    lineEnd = sectionEnd;
                }
                QList<std::pair<qsizetype, qsizetype>> codes;  // position and length of hex
                // Collects each <hex> token on the line; a '<' whose '>' is missing or past the
                // line end stops collecting and keeps the tokens found so far.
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
                // Starts after the source codes, so only destinations are touched, and only
                // four-digit ones, a single UTF-16 unit.
                for (qsizetype c = section.sources; !linearRange && c < codes.size(); ++c) {
                    if (codes[c].second != 4) {
                        continue;
                    }
                    bool ok = false;
                    const uint code = pdf.mid(codes[c].first, 4).toUInt(&ok, 16);
                    // Codes outside 0x2E80–0x2FDF, or hex that does not parse, are left as they
                    // are.
                    if (!ok || code < 0x2E80 || code > 0x2FDF) {
                        continue;
                    }
                    // NFKC normalisation maps such a radical to its ideograph, e.g. U+2F29 to
                    // U+5C0F. A code that does not become one different character is skipped.
                    const QString ideograph =
                        QString(QChar(char16_t(code))).normalized(QString::NormalizationForm_KC);
                    if (ideograph.size() != 1 || ideograph.at(0).unicode() == code) {
                        continue;
                    }
                    // Upper-case and padded to four digits so the replacement has exactly the
                    // length of the hex it overwrites; e.g. 0x5C0F is written as "5C0F".
                    const QByteArray hex = QByteArray::number(ideograph.at(0).unicode(), 16)
                                               .toUpper()
                                               .rightJustified(4, '0');
                    pdf.replace(codes[c].first, 4, hex);
                }
                lineStart = lineEnd + 1;
            }
            // The next search for a section begins at this one's end keyword.
            from = sectionEnd;
        }
    }
}

// A file written by a printer set to print into a file gets the same readable text as a saved
// one.
void nameIdeographsInFile(const QString& path) {
    // Permissions are narrowed before reading, so the printer's file is owner-only even when it
    // cannot be read or needs no rewrite.
    QFile::setPermissions(path, kPrivateFile);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return;
    }
    QByteArray pdf = in.readAll();
    in.close();
    const QByteArray before = pdf;
    nameIdeographs(pdf);
    // A file with no radicals to rename is not rewritten.
    if (pdf == before) {
        return;
    }
    // QSaveFile writes to a temporary file and replaces the PDF only on commit, so a failed write
    // leaves the printed file as it was; failures here are not reported.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.setPermissions(kPrivateFile);
        out.write(pdf);
        out.commit();
    }
}

void toast(QWidget* anchor, const QString& text) {
    // Without an anchor or an overlay host above it the message is dropped.
    if (OverlayHost* host = anchor ? OverlayHost::of(anchor) : nullptr) {
        host->showToast(text);
    }
}

}  // namespace

// The inner block destroys the writer and the buffer before the bytes are corrected and written
// out. On failure `error`, when given, gets the reason and false is returned.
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
    // Permissions are set on the open file before any byte is written; a short write or a failed
    // commit returns the file's error text.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kPrivateFile) ||
        file.write(pdf) != pdf.size() || !file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

// The day is appended unless the title already carries it, spaces become hyphens, and characters
// in the removed set are dropped. E.g. title "日报 2025-03-07" for that day gives
// "日报-2025-03-07.pdf"; an invalid day formats as empty and adds nothing.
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
    return QDir(documentsFolder()).filePath(name + QStringLiteral(".pdf"));
}

void saveSlipPdfAs(QWidget* parent, const ShiftSlip& slip, SlipPaper paper, const SlipDone& done) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("保存PDF"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PDF (*.pdf)"));
    dialog->setDefaultSuffix(QStringLiteral("pdf"));
    // Only the file name of the default path is used; the folder comes from saveFolderFor(parent).
    const QFileInfo suggested(defaultSlipPdfPath(slip));
    dialog->setDirectory(saveFolderFor(parent));
    dialog->selectFile(suggested.fileName());
    // The slip is copied into the lambda, so the file holds the figures of the moment the dialog
    // opened. The dialog is the connection's context and deletes itself on close, and the parent
    // is held through a QPointer because it may be gone by the time a file is chosen.
    QObject::connect(
        dialog, &QFileDialog::fileSelected, dialog,
        [slip, paper, done, parent = QPointer<QWidget>(parent)](const QString& path) {
            rememberSaveFolder(parent, path);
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
    // A 200 mm roll page is only what the dialog starts from; paintSlip sets its own page layout
    // before painting.
    printer->setPageLayout(slipPageLayout(paper, 200));
    auto* dialog = new QPrintDialog(printer.get(), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("打印"));
    QObject::connect(dialog, qOverload<QPrinter*>(&QPrintDialog::accepted), dialog,
                     [printer, slip, paper, done](QPrinter*) {
                         // paintSlip reports only whether painting started and each new page could
                         // be made, not whether the printer later prints it.
                         const bool printed = paintSlip(slip, paper, printer.get());
                         // Only a print into a PDF file with a name is rewritten on disk.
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
    // Selects the entry whose data matches the requested paper.
    papers->setCurrentIndex(papers->findData(static_cast<int>(paper)));
    papers->setFocusPolicy(Qt::NoFocus);
    papers->setMinimumHeight(AppTheme::secondaryButtonHeight);
    papers->setStyleSheet(QStringLiteral("QComboBox { background: white; color: %1; border: 1px "
                                         "solid %2; border-radius: %3px; padding: 0 12px; "
                                         "font-size: 15px; }")
                              .arg(AppTheme::css(AppTheme::text), AppTheme::css(AppTheme::border))
                              .arg(AppTheme::buttonRadius));
    // The style sheet's font and padding are not in the box's own size hint: without room for
    // them, "80mm 小票" was cut off beside the stretching buttons.
    QFont shown = papers->font();
    shown.setPixelSize(15);
    const QFontMetrics metrics(shown);
    int widest = 0;
    for (int i = 0; i < papers->count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(papers->itemText(i)));
    }
    // With the widest item 60 px the box gets at least 60 + 26 + 28 = 114 px.
    constexpr int kPadding = 2 * 12 + 2;  // both sides and the border
    constexpr int kArrow = 28;
    papers->setMinimumWidth(widest + kPadding + kArrow);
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
    // Holds only a guarded pointer to the row: when the row is deleted before a dialog finishes,
    // the outcome is dropped.
    const auto report = [guard = QPointer<QWidget>(row)](bool, const QString& message) {
        if (guard) {
            toast(guard, message);
        }
    };
    // The paper is read at each tap, so a change in the box applies to the next save or print.
    const auto chosen = [papers] { return static_cast<SlipPaper>(papers->currentData().toInt()); };
    // The row is the context of both connections, so they end when the row is deleted.
    QObject::connect(save, &QPushButton::clicked, row, [row, makeSlip, chosen, report] {
        saveSlipPdfAs(row, makeSlip(), chosen(), report);
    });
    QObject::connect(print, &QPushButton::clicked, row, [row, makeSlip, chosen, report] {
        printSlip(row, makeSlip(), chosen(), report);
    });
    return row;
}
