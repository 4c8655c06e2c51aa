/*
 * Tests the export of payment records to CSV. exportPayRecords pages through the records service
 * with the chosen filters at 20 a page, reports progress after each page, and writes a UTF-8 file
 * with a BOM and CRLF line ends. serve() answers page requests from fixture records and has an
 * optional hook that replaces or holds a page; run() awaits the export while recording progress.
 * The tests check the file by strict parsing and check its permissions. They also check that
 * cancels and failures leave no file while keeping an older one, and that the CSV helpers quote
 * fields and defuse formulas.
 */
#include "core/api/cancel_token.h"
#include "features/payments/pay_records_export.h"
#include "support/async.h"
#include "support/service_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using nlohmann::json;
using testsupport::await;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// The permission bits of owner, group and others (Qt repeats the owner's as the user's).
constexpr QFileDevice::Permissions kEveryone =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Route the export pages through; serve() answers it and pagesAsked() reads its requests.
const std::string kRecords = "/api/merchant/mall/v1/pos_pay_records";
// The UTF-8 byte order mark that the exported file must start with.
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

// Reads CSV strictly by RFC 4180: a quote inside an unquoted field, a bare line feed or
// carriage return outside quotes, or a last line without CRLF fails the test.
std::vector<QStringList> parseCsv(const QString& text) {
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quotedField = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // At the end of the text, next is a null QChar, which matches none of the checks.
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (inQuotes) {
            // Inside quotes, a doubled quote is one literal quote, and the second is skipped.
            if (c == u'"' && next == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            // An opening quote is allowed only as a field's first character, and only once.
            EXPECT_TRUE(field.isEmpty() && !quotedField) << "stray quote in row " << rows.size();
            inQuotes = quotedField = true;
        } else if (c == u',') {
            row << field;
            field.clear();
            quotedField = false;
        } else if (c == u'\r' && next == u'\n') {
            row << field;
            rows.push_back(row);
            row.clear();
            field.clear();
            quotedField = false;
            ++i;
        } else {
            EXPECT_TRUE(c != u'\r' && c != u'\n') << "bare line break in row " << rows.size();
            // After a closing quote, only a comma or CRLF may follow.
            EXPECT_FALSE(quotedField) << "text after a closing quote in row " << rows.size();
            field += c;
        }
    }
    EXPECT_FALSE(inQuotes);
    // A final CRLF leaves both field and row empty; anything left over means the last line lacked
    // it.
    EXPECT_TRUE(field.isEmpty() && row.isEmpty()) << "the last line does not end in CRLF";
    return rows;
}

// A service record paired with the row the export must write for it.
struct Fixture {
    json record;
    QStringList row;  // as the file must give it back
};

// 45 payments; the first few carry what a careless writer gets wrong.
std::vector<Fixture> fortyFivePayments() {
    // Amounts are rounded to two places (0.1 + 0.2 gives 0.30, 1234567.891 gives 1234567.89). A
    // method label wins over the method code, unmapped codes pass through, and a missing method
    // gives the unknown text. Missing fields come out empty, commas, quotes and line breaks
    // survive, and a leading =, +, -, @ or tab gets an apostrophe.
    std::vector<Fixture> all = {
        {{{"created_at", "2025-03-07 09:00:01"},
          {"amount", 12.5},
          {"payment_method", "cash"},
          {"status", "success"},
          {"trade_no", "PS0001"},
          {"out_trade_no", "M1,M2"},
          {"admin_name", "小王"}},
         {"2025-03-07 09:00:01", "12.50", "现金", "已收款", "PS0001", "M1,M2", "小王"}},
        {{{"created_at", "2025-03-07 09:00:02"},
          {"amount", 0.1 + 0.2},
          {"payment_method_label", "微信 \"扫码\""},
          {"status", "pending"},
          {"admin_name", "老\"李\""}},
         {"2025-03-07 09:00:02", "0.30", "微信 \"扫码\"", "待收款", "", "", "老\"李\""}},
        {{{"created_at", "2025-03-07\n09:00:03"},
          {"amount", 8},
          {"payment_method", "alipay"},
          {"status", "failed"},
          {"out_trade_no", "line one\r\nline two"}},
         {"2025-03-07\n09:00:03", "8.00", "支付宝", "未完成", "", "line one\r\nline two", ""}},
        {{{"created_at", "2025-03-07 09:00:04"},
          {"amount", -3.5},
          {"payment_method", "moneybag"},
          {"status", "refunded"},
          {"trade_no", "=1+1"},
          {"out_trade_no", "=HYPERLINK(\"http://x\",\"y\")"},
          {"admin_name", "@admin"}},
         {"2025-03-07 09:00:04", "-3.50", "余额", "已退款", "'=1+1",
          "'=HYPERLINK(\"http://x\",\"y\")", "'@admin"}},
        {{{"created_at", "+86 09:00:05"},
          {"amount", 1234567.891},
          {"payment_method", "unionpay"},
          {"status", "-"},
          {"out_trade_no", "-1+1"},
          {"admin_name", "\tTab"}},
         {"'+86 09:00:05", "1234567.89", "unionpay", "'-", "", "'-1+1", "'\tTab"}},
        {{{"created_at", "2025-03-07 09:00:06"}, {"amount", 0}},
         {"2025-03-07 09:00:06", "0.00", "未知", "", "", "", ""}},
    };
    // Adds records from the seventh up to 45, so the export needs three pages of 20, 20 and 5.
    for (int i = static_cast<int>(all.size()); i < 45; ++i) {
        const QString time = QStringLiteral("2025-03-07 10:%1:00").arg(i, 2, 10, QLatin1Char('0'));
        const QString number = QStringLiteral("P%1").arg(i);
        all.push_back({{{"created_at", time.toStdString()},
                        {"amount", i + 0.05},
                        {"payment_method", "wxpay"},
                        {"status", "success"},
                        {"trade_no", ("PS" + number).toStdString()},
                        {"out_trade_no", number.toStdString()},
                        {"admin_name", "收银员"}},
                       {time, QStringLiteral("%1.05").arg(i), QStringLiteral("微信"),
                        QStringLiteral("已收款"), QStringLiteral("PS") + number, number,
                        QStringLiteral("收银员")}});
    }
    return all;
}

class PayRecordsExportTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    // Releases any page still held by the hanging hook, so the loop in it can return.
    void TearDown() override { gateOpen = true; }

    // Answers page by page (20 a page) from `records`, each page saying `total` (by default
    // the number of records), or what `pageReply` gives for a page.
    void serve(const std::vector<Fixture>& records, std::function<std::optional<Reply>(int)>
                                                        pageReply = {}) {
        std::vector<json> list;
        for (const Fixture& fixture : records) {
            list.push_back(fixture.record);
        }
        service.on("GET", kRecords,
                   [list, pageReply](const testsupport::RecordedRequest& request) {
                       // Pages start at 1, and page p holds records (p−1)·20 to p·20−1; page 3 of
                       // 45 gives records 40 to 44.
                       const int page = std::stoi(request.queryValue("page"));
                       // A hook reply replaces the normal slice for that page, and nullopt falls
                       // through to the slice.
                       if (pageReply) {
                           if (auto reply = pageReply(page)) {
                               return *reply;
                           }
                       }
                       json slice = json::array();
                       for (size_t i = (page - 1) * 20u; i < list.size() && i < page * 20u; ++i) {
                           slice.push_back(list[i]);
                       }
                       // Every page reports the full list size as total_count, which the export
                       // compares across pages.
                       return Reply::envelope({{"total_count", list.size()},
                                               {"total_amount", 1},
                                               {"records", slice}});
                   });
    }

    std::vector<int> pagesAsked() const {
        std::vector<int> pages;
        for (const auto& request : service.requests("GET", kRecords)) {
            pages.push_back(std::stoi(request.queryValue("page")));
        }
        return pages;
    }

    // Awaits the export to its end; each progress call is recorded before the optional extra
    // callback runs.
    PayRecordsExportResult run(CancelToken* cancel = nullptr,
                               PayRecordsExportProgress onProgress = {}) {
        return await(exportPayRecords(
            PosPayRepository(api), filters, path,
            [&, onProgress](qint64 done, qint64 total) {
                progress.emplace_back(done, total);
                if (onProgress) {
                    onProgress(done, total);
                }
            },
            cancel));
    }

    QStringList filesLeft() const {
        // Includes hidden files, so any leftover in the folder shows up in the checks.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    // Declared after dir because members are initialized in declaration order, and the path needs
    // the temporary folder.
    QString path = dir.filePath(QStringLiteral("收款记录.csv"));
    PayRecordFilters filters{QStringLiteral("wxpay"), QDate(2025, 3, 1), QDate(2025, 3, 7),
                             QStringLiteral("M20")};
    std::vector<std::pair<qint64, qint64>> progress;
    // Read by the page hook on the service's thread while the test thread sets it, hence atomic.
    std::atomic<bool> gateOpen{false};
};

TEST_F(PayRecordsExportTest, everyPageOfTheChosenFiltersReadsBackAsTheRecords) {
    const std::vector<Fixture> records = fortyFivePayments();
    serve(records);
    const PayRecordsExportResult result = run();
    ASSERT_EQ(result.outcome, PayRecordsExportResult::Outcome::written) << result.message.toStdString();
    EXPECT_EQ(result.count, 45);
    // 45 records at 20 a page need exactly pages 1, 2 and 3.
    EXPECT_EQ(pagesAsked(), (std::vector<int>{1, 2, 3}));
    for (const auto& request : service.requests("GET", kRecords)) {
        EXPECT_EQ(request.queryValue("payment_method"), "wxpay");
        EXPECT_EQ(request.queryValue("start_date"), "2025-03-01");
        EXPECT_EQ(request.queryValue("end_date"), "2025-03-07");
        EXPECT_EQ(request.queryValue("keyword"), "M20");
        EXPECT_EQ(request.queryValue("per"), "20");
    }
    // Progress gives the records received so far after each page, against the total.
    EXPECT_EQ(progress, (std::vector<std::pair<qint64, qint64>>{{20, 45}, {40, 45}, {45, 45}}));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.startsWith(kBom));
    const std::vector<QStringList> rows = parseCsv(QString::fromUtf8(bytes.mid(kBom.size())));
    // The header row plus 45 records.
    ASSERT_EQ(rows.size(), 46u);
    EXPECT_EQ(rows[0],
              (QStringList{"时间", "金额", "收款方式", "状态", "订单号", "商户单号", "操作员"}));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(rows[i + 1], records[i].row) << "record " << i;
    }
    EXPECT_EQ(filesLeft(), QStringList{QFileInfo(path).fileName()});
    // Only the owner may read and write the file; the other permission bits are cleared.
    EXPECT_EQ(QFileInfo(path).permissions() & kEveryone,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(PayRecordsExportTest, anExportOverAnOpenFileLeavesItForItsOwnerAlone) {
    serve(fortyFivePayments());
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("old");
    }
    // The existing file is readable by group and others, and the export must not keep those bits.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    ASSERT_EQ(run().outcome, PayRecordsExportResult::Outcome::written);
    EXPECT_EQ(QFileInfo(path).permissions() & kEveryone,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(PayRecordsExportTest, nothingMatchingGivesTheHeaderAlone) {
    serve({});
    const PayRecordsExportResult result = run();
    ASSERT_EQ(result.outcome, PayRecordsExportResult::Outcome::written);
    EXPECT_EQ(result.count, 0);
    // An empty first page with a total of 0 ends the export after one request.
    EXPECT_EQ(pagesAsked(), std::vector<int>{1});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The header alone, after the BOM and ending in CRLF.
    EXPECT_EQ(file.readAll(), kBom + QStringLiteral("时间,金额,收款方式,状态,订单号,商户单号,操作员\r\n").toUtf8());
}

TEST_F(PayRecordsExportTest, aCancelAfterTheFirstPageAsksForNoMoreAndLeavesNoFile) {
    serve(fortyFivePayments());
    CancelToken cancel;
    const PayRecordsExportResult result =
        run(&cancel, [&cancel](qint64, qint64) { cancel.cancel(); });
    EXPECT_EQ(result.outcome, PayRecordsExportResult::Outcome::cancelled);
    EXPECT_EQ(pagesAsked(), std::vector<int>{1});
    // Nothing is written: neither the target nor any partial file.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u' ').toStdString();
}

TEST_F(PayRecordsExportTest, aCancelWhileAPageIsUnderWayEndsItAtOnce) {
    serve(fortyFivePayments(), [this](int page) -> std::optional<Reply> {
        // The second page hangs until the test is over.
        while (page == 2 && !gateOpen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    });
    CancelToken cancel;
    bool finished = false;
    PayRecordsExportResult result;
    auto running = [&]() -> QCoro::Task<> {
        PosPayRepository repository(api);
        // Awaited here rather than through run(), so the test can act while the export is still
        // running; no progress callback is passed.
        result = co_await exportPayRecords(repository, filters, path, nullptr, &cancel);
        finished = true;
    }();
    // Two requests mean page 2 is in flight and held by the hook.
    ASSERT_TRUE(waitUntil([&] { return service.requests("GET", kRecords).size() == 2; }));
    EXPECT_FALSE(finished);
    cancel.cancel();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(result.outcome, PayRecordsExportResult::Outcome::cancelled);
    EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u' ').toStdString();
}

TEST_F(PayRecordsExportTest, aFailedOrShiftingPageLeavesNoFileAndKeepsAnOlderOne) {
    const struct {
        const char* name;
        Reply secondPage;
        const char* message;
    } cases[] = {
        {"a refused page", Reply::json({{"code", 500}, {"msg", "服务繁忙"}}, 500), "服务繁忙"},
        {"a malformed page", Reply::envelope(json::array()), "收款流水返回异常"},
        {"a record of the wrong type", Reply::envelope({{"total_count", 45}, {"records", {{{"amount", "1"}}}}}),
         "字段 amount 格式错误：应为数字"},
        // A payment came in meanwhile: the pages no longer line up.
        {"a moving count", Reply::envelope({{"total_count", 46}, {"records", json::array()}}),
         "导出期间收款记录有变动，请重新导出"},
        // Fewer records than the count said.
        {"a short page", Reply::envelope({{"total_count", 45}, {"records", json::array()}}),
         "导出期间收款记录有变动，请重新导出"},
    };
    // Each case breaks only page 2: an error status, records not given as an object, an amount
    // sent as a string, a total that differs from page 1, or a page with no records where 20 were
    // due. Each must fail with its own message and leave no file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes files left by an earlier case, so each case's check starts from an empty folder.
        for (const QString& stale : filesLeft()) {
            QFile::remove(dir.filePath(stale));
        }
        service.clearRequests();
        progress.clear();
        // Copied so that the hook lambda holds its own reply.
        const Reply second = c.secondPage;
        serve(fortyFivePayments(),
              [second](int page) { return page == 2 ? std::optional<Reply>(second) : std::nullopt; });
        const PayRecordsExportResult result = run();
        EXPECT_EQ(result.outcome, PayRecordsExportResult::Outcome::failed);
        EXPECT_EQ(result.message, QString::fromUtf8(c.message));
        EXPECT_TRUE(filesLeft().isEmpty()) << filesLeft().join(u' ').toStdString();
    }

    // A file already there is left as it was.
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // Page 3 gets a dropped reply after two pages were received, and the older file must still
    // hold its three bytes.
    serve(fortyFivePayments(), [](int page) {
        return page == 3 ? std::optional<Reply>(Reply::dropped()) : std::nullopt;
    });
    EXPECT_EQ(run().outcome, PayRecordsExportResult::Outcome::failed);
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
    EXPECT_EQ(filesLeft(), QStringList{QFileInfo(path).fileName()});
}

TEST_F(PayRecordsExportTest, anUnwritableFolderFailsBeforeAnyPageIsAsked) {
    serve(fortyFivePayments());
    // The parent folder does not exist, so the export must fail before any page is asked.
    path = dir.filePath(QStringLiteral("missing/收款记录.csv"));
    const PayRecordsExportResult result = run();
    EXPECT_EQ(result.outcome, PayRecordsExportResult::Outcome::failed);
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_TRUE(service.requests("GET", kRecords).empty());
}

// textField quotes a field only for a comma, quote, CR or LF, doubling inner quotes. It adds an
// apostrophe when the first non-blank character is =, +, - or @, in ASCII or full width, and the
// leading blanks stay after the apostrophe.
TEST(PayRecordsCsv, FieldsAreQuotedOnlyWhenTheyMustBeAndFormulasAreDefused) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"", ""},
        {"plain 文本", "plain 文本"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"=1,2", "\"'=1,2\""},
        {"a=1", "a=1"},
        {"'quoted", "'quoted"},
        // Spreadsheets skip leading blanks before the sign, and read full-width signs too.
        {" =1+2", "' =1+2"},
        {"\t=1", "'\t=1"},
        {"\n=1", "\"'\n=1\""},
        {"\r@x", "\"'\r@x\""},
        {"  \t -1", "'  \t -1"},
        {"＝1+2", "'＝1+2"},
        {"＋1", "'＋1"},
        {"－1", "'－1"},
        {"＠SUM(A1)", "'＠SUM(A1)"},
        {" ＝1", "' ＝1"},
        {" plain", " plain"},
        {"a ＝1", "a ＝1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pay_records_csv::textField(QString::fromUtf8(c.text)), QByteArray(c.field))
            << c.text;
    }
    PosPayRecord refund;
    refund.amount = -12.5;
    refund.createdAt = QStringLiteral("t");
    // recordLine writes seven fields, with two decimals for the amount, empty fields for whatever
    // the record lacks, and a CRLF at the end.
    EXPECT_EQ(pay_records_csv::recordLine(refund), QByteArray("t,-12.50,,,,,\r\n"));
}

TEST(PayRecordsCsv, TheDefaultFileNamesTheDaysInTheDocumentsFolder) {
    // Filters are method, start date, end date and keyword; the file name carries the two dates.
    const QString path = defaultPayRecordsCsvPath(
        {std::nullopt, QDate(2025, 3, 1), QDate(2025, 3, 7), QString()});
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("收款记录-2025-03-01-至-2025-03-07.csv"));
    EXPECT_TRUE(QFileInfo(path).isAbsolute());
}

}  // namespace
