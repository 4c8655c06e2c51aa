/*
 * Saves closed-shift slips and daily-report slips as PDFs on roll and A4 paper, then reads them
 * back with the poppler tools `pdftotext` and `pdfinfo`. Text is compared line by line with all
 * whitespace removed, against both `summaryRows` and the expected headers. Page sizes from
 * `pdfinfo` check the roll width, the roll length, A4 pagination and the page numbering. Other
 * tests check file permissions, a failed write and the suggested file name. The
 * `createSlipActions` tests click its save and print buttons and then drive the file and print
 * dialogs, which open without a local event loop.
 */
#include "features/shifts/shift_slip.h"
#include "features/shifts/slip_output.h"
#include "features/shifts/slip_painter.h"

#include "features/shifts/shift_summary_rows.h"
#include "support/async.h"
#include "support/sheet_host.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What poppler reads back from a PDF file.
struct PdfRead {
    // The text keeps `-layout`, so a label and its value stay on one line.
    QString text;             // pdftotext -layout
    QString info;             // pdfinfo
    QList<QSizeF> pageSizes;  // in points
};

// Waits up to 60 s. On a timeout, crash or nonzero exit it records a non-fatal failure and returns
// an empty string, so the checks that follow fail on missing text.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The first `pdfinfo` call gives the page count. A second call with `-f 1 -l count` makes
// `pdfinfo` print one "Page N size:" line per page, and those lines are parsed into points.
PdfRead readPdf(const QString& path) {
    PdfRead read;
    read.text =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    read.info = run(QStringLiteral("pdfinfo"), {path});
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"),
                                   QRegularExpression::MultilineOption);
    const int count = pages.match(read.info).captured(1).toInt();
    const QString sized =
        run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QString::number(count), path});
    const QRegularExpression size(
        QStringLiteral("Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts"));
    for (auto match = size.globalMatch(sized); match.hasNext();) {
        const QRegularExpressionMatch page = match.next();
        read.pageSizes << QSizeF(page.captured(1).toDouble(), page.captured(2).toDouble());
    }
    return read;
}

// Reads one "Field: value" line of the `pdfinfo` output; the field name is placed into the pattern
// as given.
QString infoField(const PdfRead& read, const QString& field) {
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$").arg(field),
                                  QRegularExpression::MultilineOption);
    return line.match(read.info).captured(1).trimmed();
}

// pdftotext guesses the spaces from the gaps between glyphs and may drop a narrow one ("0 单"
// reads "0单"), so lines are compared without any.
QString spaceless(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// Splits before stripping, so line boundaries survive while the spaces inside each line are
// removed.
QStringList lines(const QString& text) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        out << spaceless(line);
    }
    return out;
}

// A line holds `left` and, further right, `right`: a label and its value side by side.
bool hasLinePair(const QString& text, const QString& left, const QString& right) {
    const QString label = spaceless(left);
    const QString value = spaceless(right);
    for (const QString& line : lines(text)) {
        const qsizetype at = line.indexOf(label);
        if (at >= 0 && line.indexOf(value, at + label.size()) >= 0) {
            return true;
        }
    }
    return false;
}

// The text holds `wanted`, within a line.
bool reads(const QString& text, const QString& wanted) {
    const QString needle = spaceless(wanted);
    const QStringList all = lines(text);
    return std::any_of(all.begin(), all.end(),
                       [&](const QString& line) { return line.contains(needle); });
}

bool hasLine(const QString& text, const QString& wanted) {
    return lines(text).contains(spaceless(wanted));
}

// Status is "closed" exactly when an end time is given, and admin id is 7. An empty name leaves
// `adminName` unset, and the daily slip then heads the block "操作员 7".
PosShift shiftOf(const QString& name, const QString& start, const std::optional<QString>& end,
                 double opening, std::optional<double> closing, std::optional<double> difference) {
    PosShift shift;
    shift.id = 7;
    shift.status = end ? QStringLiteral("closed") : QStringLiteral("open");
    shift.adminId = 7;
    if (!name.isEmpty()) {
        shift.adminName = name;
    }
    shift.startTime = start;
    shift.endTime = end;
    shift.openingCash = opening;
    shift.closingCash = closing;
    shift.cashDifference = difference;
    return shift;
}

// Every kind of row: discount, three methods, pending, unsettled, and the till's cash with a
// difference that rounds to nothing.
PosShiftSummary fullSummary() {
    PosShiftSummary summary;
    summary.orderCount = 42;
    summary.revenue = 3456.78;
    summary.receivedAmount = 3400.5;
    summary.discountAmount = 56.28;
    summary.payBreakdown = {{QStringLiteral("微信"), 20, 1800.5},
                            {QStringLiteral("支付宝"), 12, 900},
                            {QStringLiteral("现金"), 10, 700}};
    summary.pendingCount = 2;
    summary.pendingAmount = 56.28;
    summary.unsettledAmount = 12.5;
    summary.openingCash = 500;
    summary.cashExpected = 1200;
    summary.closingCash = 1199.996;
    summary.cashDifference = -0.004;
    return summary;
}

// A fixed print time, so the footer line can be matched to the minute.
const QDateTime kPrintedAt(QDate(2025, 3, 7), QTime(18, 6));
const QString kShop = QStringLiteral("一号商城 · 金桥店");

// A closed shift whose difference is -0.004, the same tiny amount as in the summary.
ShiftSlip closedSlip() {
    const QString name = QStringLiteral("张小明");
    const PosShift shift = shiftOf(name, QStringLiteral("2025-03-07 08:00:00"),
                                   QStringLiteral("2025-03-07 18:05:00"), 500, 1199.996, -0.004);
    return closedShiftSlip(shift, fullSummary(), kShop, kPrintedAt);
}

// The day's shifts: one closed short by half a yuan, one still running with no closing
// figures, one closed with a difference that rounds to nothing, then `more` plain ones.
PosDailyReport dayReport(int more = 0) {
    PosDailyReport report;
    report.summary = fullSummary();
    report.shifts << shiftOf(QStringLiteral("张小明"), QStringLiteral("2025-03-07 08:00:00"),
                             QStringLiteral("2025-03-07 12:00:00"), 500, 999.5, -0.5);
    report.shifts << shiftOf(QString(), QStringLiteral("2025-03-07 12:30:00"), std::nullopt, 300,
                             std::nullopt, std::nullopt);
    report.shifts << shiftOf(QStringLiteral("李四"), QStringLiteral("2025-03-07 13:00:00"),
                             QStringLiteral("2025-03-07 17:00:00"), 200, 199.996, -0.004);
    for (int i = 0; i < more; ++i) {
        report.shifts << shiftOf(QStringLiteral("收银员%1号").arg(i + 1),
                                 QStringLiteral("2025-03-07 18:00:00"),
                                 QStringLiteral("2025-03-07 19:00:00"), 100, 100, 0);
    }
    return report;
}

ShiftSlip daySlip(int more = 0) {
    return dailyReportSlip(QDate(2025, 3, 7), dayReport(more), kShop, kPrintedAt);
}

// 80 mm is 80 / 25.4 = 3.1496 in, and 3.1496 × 72 = 226.77 pt.
constexpr double kRollWidthPt = 80 / 25.4 * 72;  // 226.77

struct PaperCase {
    const char* name;
    SlipPaper paper;
};

const PaperCase kPapers[] = {{"roll", SlipPaper::receipt80mm}, {"a4", SlipPaper::a4}};

class ShiftSlipTest : public ::testing::Test {
protected:
    // Saves into the temporary directory and reads the file back. Group and other users must have
    // no read or write access, while the owner can read it.
    PdfRead save(const ShiftSlip& slip, SlipPaper paper, const QString& name) {
        const QString path = dir.filePath(name + QStringLiteral(".pdf"));
        QString error;
        EXPECT_TRUE(saveSlipPdf(slip, paper, path, &error)) << error.toStdString();
        // The slip names the operator and the takings: for the user alone.
        EXPECT_EQ(QFileInfo(path).permissions() &
                      (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                       QFileDevice::WriteOther),
                  QFileDevice::Permissions());
        EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ReadOwner);
        return readPdf(path);
    }

    // Created with each test and removed with it, so the files never outlive the test.
    QTemporaryDir dir;
};

TEST_F(ShiftSlipTest, theClosedShiftSlipPrintsTheScreensRowsOnBothPapers) {
    const ShiftSlip slip = closedSlip();
    for (const PaperCase& paper : kPapers) {
        SCOPED_TRACE(paper.name);
        const PdfRead read = save(slip, paper.paper, QStringLiteral("closed-%1").arg(paper.name));
        const QString& text = read.text;
        EXPECT_TRUE(hasLine(text, QStringLiteral("交班小票"))) << text.toStdString();
        const QStringList headers = {
            kShop,
            QStringLiteral("操作员 张小明"),
            QStringLiteral("开班 2025-03-07 08:00:00"),
            QStringLiteral("交班 2025-03-07 18:05:00"),
            QStringLiteral("打印时间 2025-03-07 18:06"),
        };
        for (const QString& header : headers) {
            EXPECT_TRUE(hasLine(text, header)) << header.toStdString();
        }
        const QList<SummaryRow> rows = summaryRows(slip.summary);
        // The closed slip uses the same rows as the screen's summary, 13 of them, each printed as
        // a label with its value to the right.
        ASSERT_EQ(rows.size(), 13);
        for (const SummaryRow& row : rows) {
            EXPECT_TRUE(hasLinePair(text, row.label, row.value))
                << row.label.toStdString() << " " << row.value.toStdString() << "\n"
                << text.toStdString();
        }
        // The summary's -0.004 difference must print as ¥0.00, never as a negative zero.
        EXPECT_TRUE(hasLinePair(text, QStringLiteral("现金差异"), QStringLiteral("¥0.00")));
        EXPECT_FALSE(text.contains(QStringLiteral("-0.00")));
        // The PDF metadata carries the slip's title and a fixed creator.
        EXPECT_EQ(infoField(read, QStringLiteral("Title")), QStringLiteral("交班小票"));
        EXPECT_EQ(infoField(read, QStringLiteral("Creator")), QStringLiteral("mall-pos"));
    }
}

TEST_F(ShiftSlipTest, theDailySlipPrintsTheDaysRowsAndOneBlockPerShift) {
    const ShiftSlip slip = daySlip();
    for (const PaperCase& paper : kPapers) {
        SCOPED_TRACE(paper.name);
        const QString text =
            save(slip, paper.paper, QStringLiteral("daily-%1").arg(paper.name)).text;
        EXPECT_TRUE(hasLine(text, QStringLiteral("日结报表 2025-03-07"))) << text.toStdString();
        EXPECT_TRUE(hasLine(text, QStringLiteral("当天汇总")));
        EXPECT_TRUE(hasLine(text, QStringLiteral("当天班次")));
        for (const SummaryRow& row : summaryRows(slip.summary)) {
            EXPECT_TRUE(hasLinePair(text, row.label, row.value)) << row.label.toStdString();
        }
        // Heading and status share a line; the figures are worded as on the sheet.
        EXPECT_TRUE(hasLinePair(text, QStringLiteral("张小明"), QStringLiteral("已交班")));
        EXPECT_TRUE(reads(text, QStringLiteral("2025-03-07 08:00:00 ~ 2025-03-07 12:00:00")));
        EXPECT_TRUE(reads(text, QStringLiteral("期初 ¥500.00")));
        EXPECT_TRUE(reads(text, QStringLiteral("实点 ¥999.50")));
        EXPECT_TRUE(reads(text, QStringLiteral("差异 −¥0.50")));

        // The running shift has no operator name, so its heading falls back to the admin id, and
        // its missing end time prints as a dash.
        EXPECT_TRUE(hasLinePair(text, QStringLiteral("操作员 7"), QStringLiteral("进行中")));
        EXPECT_TRUE(reads(text, QStringLiteral("2025-03-07 12:30:00 ~ —")));
        EXPECT_TRUE(reads(text, QStringLiteral("期初 ¥300.00")));

        EXPECT_TRUE(hasLinePair(text, QStringLiteral("李四"), QStringLiteral("已交班")));
        EXPECT_TRUE(reads(text, QStringLiteral("实点 ¥200.00")));
        EXPECT_FALSE(text.contains(QStringLiteral("-0.00")));
        // The blocks' differences, not the summary's "现金差异"; the running shift has no
        // closing figures: three shifts, two counted.
        const QString blocks = spaceless(text);
        // Matches on the spaceless text. The lookbehind skips the summary's "现金差异" row, so only
        // the shift blocks' differences are collected: -0.50 and 0.00, with none for the running
        // shift.
        const QRegularExpression difference(QStringLiteral("(?<!现金)差异(−?¥\\d+\\.\\d\\d)"));
        QStringList differences;
        for (auto match = difference.globalMatch(blocks); match.hasNext();) {
            differences << match.next().captured(1);
        }
        EXPECT_EQ(differences, QStringList({QStringLiteral("−¥0.50"), QStringLiteral("¥0.00")}));
        // Only the two closed shifts print a counted amount.
        EXPECT_EQ(blocks.count(QStringLiteral("实点¥")), 2);
    }
}

TEST_F(ShiftSlipTest, aDayWithoutShiftsSaysSo) {
    PosDailyReport report;
    // An empty report with no shop name: the slip says there are no shifts, and the order count
    // still prints as zero.
    const ShiftSlip slip = dailyReportSlip(QDate(2025, 3, 7), report, QString(), kPrintedAt);
    const QString text = save(slip, SlipPaper::receipt80mm, QStringLiteral("empty")).text;
    EXPECT_TRUE(hasLine(text, QStringLiteral("当天没有开班记录")));
    EXPECT_TRUE(hasLinePair(text, QStringLiteral("订单数"), QStringLiteral("0 单")));
}

TEST_F(ShiftSlipTest, rollPaperIs80mmWideAndAsLongAsTheSlip) {
    QList<qreal> heights;
    // Each case stays one page at the roll width, while its height grows with the number of shift
    // blocks: 0, 4 and then 12 extra.
    for (int more : {0, 4, 12}) {
        SCOPED_TRACE(more);
        const PdfRead read =
            save(daySlip(more), SlipPaper::receipt80mm, QStringLiteral("roll-%1").arg(more));
        ASSERT_EQ(read.pageSizes.size(), 1);
        EXPECT_NEAR(read.pageSizes.front().width(), kRollWidthPt, 1.0);
        heights << read.pageSizes.front().height();
        EXPECT_TRUE(reads(read.text, QStringLiteral("打印时间 2025-03-07 18:06")));
    }
    EXPECT_LT(heights[0], heights[1]);
    EXPECT_LT(heights[1], heights[2]);
    // The closed slip is shorter than the day with its shift blocks, and not a page of A4.
    const PdfRead closed = save(closedSlip(), SlipPaper::receipt80mm, QStringLiteral("short"));
    ASSERT_EQ(closed.pageSizes.size(), 1);
    EXPECT_LT(closed.pageSizes.front().height(), heights[0]);
    // 842 pt is the height of an A4 page, so the closed slip is sized to its content.
    EXPECT_LT(closed.pageSizes.front().height(), 842);
}

TEST_F(ShiftSlipTest, a4PagesAreA4AndALongDayGoesOnOverFurtherPages) {
    const PdfRead shortDay = save(daySlip(), SlipPaper::a4, QStringLiteral("a4-short"));
    ASSERT_EQ(shortDay.pageSizes.size(), 1);
    // A4 is 595.3 × 841.9 pt, within a tolerance of 1 pt.
    EXPECT_NEAR(shortDay.pageSizes.front().width(), 595.3, 1.0);
    EXPECT_NEAR(shortDay.pageSizes.front().height(), 841.9, 1.0);

    const int more = 60;
    // Sixty extra shift blocks are more than one A4 page holds, so the day continues over further
    // pages.
    const PdfRead longDay = save(daySlip(more), SlipPaper::a4, QStringLiteral("a4-long"));
    ASSERT_GT(longDay.pageSizes.size(), 1);
    for (const QSizeF& page : longDay.pageSizes) {
        EXPECT_NEAR(page.width(), 595.3, 1.0);
        EXPECT_NEAR(page.height(), 841.9, 1.0);
    }
    // Nothing is lost between pages: every shift's heading and the footer come through once.
    for (int i = 1; i <= more; ++i) {
        const QString heading = QStringLiteral("收银员%1号").arg(i);
        // Each heading appears exactly once, so no block is dropped or repeated at a page break;
        // the footer with the print time appears once in total.
        EXPECT_EQ(longDay.text.count(QRegularExpression(heading + QStringLiteral("(?!\\d)"))), 1)
            << heading.toStdString();
    }
    EXPECT_EQ(longDay.text.count(QStringLiteral("打印时间")), 1);
    const qsizetype pages = longDay.pageSizes.size();
    // Pages are numbered as "n/total", counting from 1 up to the total.
    EXPECT_TRUE(reads(longDay.text, QStringLiteral("1/%1").arg(pages)));
    EXPECT_TRUE(reads(longDay.text, QStringLiteral("%1/%1").arg(pages)));
}

TEST_F(ShiftSlipTest, aFileThatCannotBeWrittenIsReportedAndLeavesNothing) {
    // The parent folders do not exist, so the save must fail with an error message and must leave
    // no file behind.
    const QString path = dir.filePath(QStringLiteral("missing/folder/slip.pdf"));
    QString error;
    EXPECT_FALSE(saveSlipPdf(closedSlip(), SlipPaper::a4, path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(ShiftSlipFileTest, theSuggestedFileIsNamedAfterTheSlipAndItsDay) {
    // The suggested name combines the slip's title with its day.
    EXPECT_EQ(QFileInfo(defaultSlipPdfPath(closedSlip())).fileName(),
              QStringLiteral("交班小票-2025-03-07.pdf"));
    EXPECT_EQ(QFileInfo(defaultSlipPdfPath(daySlip())).fileName(),
              QStringLiteral("日结报表-2025-03-07.pdf"));
}

class SlipActionsTest : public testsupport::SheetHostTest {};

TEST_F(SlipActionsTest, saveAsAsksForAFileWithoutBlockingAndWritesThePdfThere) {
    QTemporaryDir dir;
    int made = 0;
    // The counter shows the slip is built once, when the button is clicked, before the dialog is
    // answered.
    QWidget* actions = createSlipActions(
        [&made] {
            ++made;
            return closedSlip();
        },
        SlipPaper::receipt80mm, window.get());
    actions->show();
    auto* save = actions->findChild<QPushButton*>();
    ASSERT_NE(save, nullptr);
    ASSERT_EQ(save->text(), QStringLiteral("保存PDF"));
    // The click returns while the dialog is still open, so the dialog can be found as a child of
    // the actions and driven from the test.
    save->click();  // returns at once: the dialog is not run in a loop of its own
    EXPECT_EQ(made, 1);
    auto* dialog = actions->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([dialog] { return dialog->isVisible(); }));
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().front()).fileName(),
              QStringLiteral("交班小票-2025-03-07.pdf"));

    const QString path = dir.filePath(QStringLiteral("交班小票-2025-03-07.pdf"));
    dialog->setDirectory(dir.path());
    dialog->selectFile(path);
    // Accepting the dialog writes the PDF to the chosen path; a toast then names the saved file.
    QMetaObject::invokeMethod(dialog, "accept");  // as its save button does
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(path); }));
    EXPECT_TRUE(hasLine(readPdf(path).text, QStringLiteral("交班小票")));
    EXPECT_EQ(host->toastText(), QStringLiteral("已保存 交班小票-2025-03-07.pdf"));
}

TEST_F(SlipActionsTest, printOpensThePrintDialogWithoutBlockingAndPrintsOnTheChosenPrinter) {
    QTemporaryDir dir;
    QWidget* actions =
        createSlipActions([] { return daySlip(); }, SlipPaper::receipt80mm, window.get());
    actions->show();
    const QList<QPushButton*> buttons = actions->findChildren<QPushButton*>();
    // The actions hold exactly two buttons, save first and print second.
    ASSERT_EQ(buttons.size(), 2);
    ASSERT_EQ(buttons.at(1)->text(), QStringLiteral("打印"));
    buttons.at(1)->click();
    auto* dialog = actions->findChild<QPrintDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([dialog] { return dialog->isVisible(); }));

    // The machine has no printer: the dialog offers printing into a file, whose name is typed
    // into its own field.
    auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
    ASSERT_NE(file, nullptr) << "the print dialog's file field";
    const QString path = dir.filePath(QStringLiteral("printed.pdf"));
    file->setText(path);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(path); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("已提交打印"));
    const PdfRead read = readPdf(path);
    ASSERT_EQ(read.pageSizes.size(), 1);
    // Printing keeps the paper that was asked for: one page at the 80 mm roll width.
    EXPECT_NEAR(read.pageSizes.front().width(), kRollWidthPt, 1.0);
    EXPECT_TRUE(hasLine(read.text, QStringLiteral("日结报表 2025-03-07")));
    EXPECT_TRUE(hasLinePair(read.text, QStringLiteral("现金差异"), QStringLiteral("¥0.00")));
}

}  // namespace
