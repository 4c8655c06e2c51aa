/*
 * Tests the simulator's payment collection over HTTP: scanning a customer's payment code, showing
 * a merchant QR code, settling that code by hand or from another process, booking a payment
 * manually, and the app update feed. Each test starts the server through the SimSaleTest fixture,
 * with SimOptions changed where a delay or version matters. It then places a 7.00 order with
 * unpaidOrder and checks pay_record_status and not_pay in the answers. Outcomes that are decided
 * later are followed with pollWhile, which repeats a status query until the status moves on. Some
 * tests open the server's data file directly to count pay records or to settle a code.
 */
#include "sim_sale_fixture.h"

#include "sim_clock.h"
#include "sim_database.h"
#include "sim_payments.h"

#include <gmock/gmock.h>
#include <qrencode.h>

#include <QByteArray>
#include <QImage>

#include <chrono>
#include <thread>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimSaleTest;

// These collection routes sit under the mall prefix, while the settle route belongs to the
// simulator's own API outside it.
const std::string kScanPay = kMall + "/pos/scan_pay";
const std::string kWechatPay = kMall + "/pos/wechat_pay";
const std::string kManualPay = kMall + "/pos/manual_pay";
const std::string kSettle = "/api/sim/v1/wechat_pay/settle";

// Pads the prefix with '7' to the 18 characters a payment code has, so code("10") is "10" followed
// by sixteen 7s. The tests pick each outcome by the first two digits, and resize would cut a
// prefix longer than 18.
std::string code(const char* prefix) {
    std::string digits(prefix);
    digits.resize(18, '7');
    return digits;
}

class SimPayTest : public SimSaleTest {
protected:
    // A fresh wepay order of 7.00 waiting for payment.
    std::int64_t unpaidOrder() {
        // Two of product 2 paid by wepay leave the order unpaid at 7.00, which the not_pay checks
        // below depend on. EXPECT_EQ does not stop the test, so the id is still returned if
        // need_pay is wrong.
        const nlohmann::json order = data(post(
            kMall + "/pos/checkout",
            {{"items", {{{"mall_product_id", 2}, {"quantity", 2}}}}, {"pay_method", "wepay"}}));
        EXPECT_EQ(order["need_pay"], true);
        return order["id"].get<std::int64_t>();
    }

    nlohmann::json scan(std::int64_t orderId, const std::string& authCode) {
        return data(post(kScanPay, {{"order_id", orderId}, {"auth_code", authCode}}));
    }

    // dump() serialises the JSON id, so an integer record id goes into the query as bare digits.
    nlohmann::json scanStatus(std::int64_t orderId, const nlohmann::json& recordId) {
        return data(get(kScanPay + "/status?order_id=" + std::to_string(orderId) +
                        "&pay_record_id=" + recordId.dump()));
    }

    nlohmann::json qrStatus(std::int64_t orderId) {
        return data(get(kWechatPay + "/status?order_id=" + std::to_string(orderId)));
    }

    // Polls like the terminal until the status leaves `waiting`; the delays under test are
    // short, the limit only guards against a hang.
    template <typename Poll>
    nlohmann::json pollWhile(const std::string& waiting, Poll poll) {
        // The 20-second limit only stops a hang. If it runs out, the last answer is still the
        // waiting status and the caller's expectation on the status fails.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls once before the loop, so an answer that has already moved on comes back without
        // sleeping. A missing pay_record_status reads as "" and also ends the loop.
        nlohmann::json answer = poll();
        while (answer.value("pay_record_status", "") == waiting &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = poll();
        }
        return answer;
    }

    // ASSERT_TRUE returns only from this helper, and it keeps get<double> from running on a field
    // that is not a number, where nlohmann::json would throw.
    static void expectNotPay(const nlohmann::json& answer, double amount) {
        ASSERT_TRUE(answer["not_pay"].is_number()) << answer.dump();
        EXPECT_DOUBLE_EQ(answer["not_pay"].get<double>(), amount) << answer.dump();
    }
};

// A fresh order is placed for each case because a successful scan pays its order and later scans
// on it would be refused.
TEST_F(SimPayTest, PaymentCodePrefixesSelectTheOutcome) {
    start();
    struct Case {
        std::string authCode;
        std::string status;
        double notPay;
        std::string message;
    };
    // Prefixes 10 and 11 pay at once, while 13, 14 and 16 leave the customer paying with the full
    // 7.00 still owed. Prefix 12, a 17-character code and a code with letters all fail with the
    // invalid-code message. Surrounding spaces are trimmed, so the padded "10" code still
    // succeeds.
    const Case cases[] = {
        {code("10"), "success", 0.0, ""},
        {code("11"), "success", 0.0, ""},
        {" " + code("10") + " ", "success", 0.0, ""},
        {code("13"), "user_paying", 7.0, ""},
        {code("14"), "user_paying", 7.0, ""},
        {code("16"), "user_paying", 7.0, ""},
        {code("12"), "failed", 7.0, "付款码无效，请扫描顾客微信里的付款码"},
        {code("10").substr(0, 17), "failed", 7.0, "付款码无效，请扫描顾客微信里的付款码"},
        {"10abcdefghijklmnop", "failed", 7.0, "付款码无效，请扫描顾客微信里的付款码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authCode);
        const std::int64_t orderId = unpaidOrder();
        const nlohmann::json answer = scan(orderId, c.authCode);
        EXPECT_EQ(answer["pay_record_status"], c.status);
        EXPECT_TRUE(answer["pay_record_id"].is_number_integer());
        EXPECT_TRUE(answer["amount"].is_number());
        expectNotPay(answer, c.notPay);
        if (!c.message.empty()) {
            EXPECT_EQ(answer["message"], c.message);
        }
    }
    // Prefix 15 creates no failed record. The request itself is refused, with HTTP 200 and the
    // expired-code message.
    expectRefused(post(kScanPay, {{"order_id", unpaidOrder()}, {"auth_code", code("15")}}), 200,
                  "付款码已过期，请让顾客刷新付款码后重试");
}

TEST_F(SimPayTest, CustomerStillPayingIsDecidedAfterTheDelay) {
    // With a 150 ms scanPayDelay the waiting charges are decided while pollWhile runs. Prefix 13
    // ends in success with a transaction id, and prefix 14 ends in a customer cancellation with
    // 7.00 still owed.
    sim::SimOptions quick = options();
    quick.scanPayDelay = std::chrono::milliseconds(150);
    start(quick);

    const std::int64_t paidOrder = unpaidOrder();
    const nlohmann::json paying = scan(paidOrder, code("13"));
    ASSERT_EQ(paying["pay_record_status"], "user_paying");
    const nlohmann::json paid =
        pollWhile("user_paying", [&] { return scanStatus(paidOrder, paying["pay_record_id"]); });
    EXPECT_EQ(paid["pay_record_status"], "success");
    expectNotPay(paid, 0.0);
    EXPECT_FALSE(paid["transaction_id"].get<std::string>().empty());

    const std::int64_t failedOrder = unpaidOrder();
    const nlohmann::json trying = scan(failedOrder, code("14"));
    ASSERT_EQ(trying["pay_record_status"], "user_paying");
    const nlohmann::json failed =
        pollWhile("user_paying", [&] { return scanStatus(failedOrder, trying["pay_record_id"]); });
    EXPECT_EQ(failed["pay_record_status"], "failed");
    EXPECT_EQ(failed["message"], "顾客取消了支付");
    expectNotPay(failed, 7.0);
    // A failed attempt leaves the order open for a new code.
    EXPECT_EQ(scan(failedOrder, code("11"))["pay_record_status"], "success");
}

// Under the default options a prefix-16 charge stays user_paying for the whole test. A second scan
// while it waits is refused, and the waiting record is left untouched.
TEST_F(SimPayTest, CancelStopsAWaitingChargeButNotAPaidOne) {
    start();
    const std::int64_t orderId = unpaidOrder();
    const nlohmann::json waiting = scan(orderId, code("16"));
    expectRefused(post(kScanPay, {{"order_id", orderId}, {"auth_code", code("10")}}), 200,
                  "这笔订单有正在处理的收款，请先取消");
    EXPECT_EQ(scanStatus(orderId, waiting["pay_record_id"])["pay_record_status"], "user_paying");

    // Cancelling a waiting charge fails that record with its own message and leaves the 7.00 owed,
    // so the order can be scanned again.
    const nlohmann::json cancelled =
        data(post(kScanPay + "/cancel",
                  {{"order_id", orderId}, {"pay_record_id", waiting["pay_record_id"]}}));
    EXPECT_EQ(cancelled["pay_record_status"], "failed");
    EXPECT_EQ(cancelled["message"], "已撤销这笔收款");
    expectNotPay(cancelled, 7.0);

    const nlohmann::json paid = scan(orderId, code("10"));
    EXPECT_EQ(paid["pay_record_status"], "success");
    // Cancelling a record that has already succeeded changes nothing: the answer still reports
    // success with nothing owed.
    const nlohmann::json late = data(post(
        kScanPay + "/cancel", {{"order_id", orderId}, {"pay_record_id", paid["pay_record_id"]}}));
    EXPECT_EQ(late["pay_record_status"], "success");
    expectNotPay(late, 0.0);
    expectRefused(post(kScanPay, {{"order_id", orderId}, {"auth_code", code("10")}}), 200,
                  "订单已支付，无需重复收款");
}

// Order 999 does not exist and is refused with HTTP 200. A string order_id, a missing auth_code
// and a numeric auth_code are each refused with 422.
TEST_F(SimPayTest, PaymentCodeRefusals) {
    start();
    const std::int64_t orderId = unpaidOrder();
    expectRefused(post(kScanPay, {{"order_id", 999}, {"auth_code", code("10")}}), 200,
                  "订单不存在");
    expectRefused(post(kScanPay, {{"order_id", "1"}, {"auth_code", code("10")}}), 422,
                  "订单编号缺失或格式错误");
    expectRefused(post(kScanPay, {{"order_id", orderId}}), 422, "请扫描顾客的付款码");
    expectRefused(post(kScanPay, {{"order_id", orderId}, {"auth_code", 100000000000000000}}), 422,
                  "请扫描顾客的付款码");
    // The scan status query and the cancel call both need an integer pay_record_id: it is missing
    // in the first and a string in the second.
    expectRefused(get(kScanPay + "/status?order_id=" + std::to_string(orderId)), 422,
                  "收款单编号缺失或格式错误");
    expectRefused(post(kScanPay + "/cancel", {{"order_id", orderId}, {"pay_record_id", "1"}}), 422,
                  "收款单编号缺失或格式错误");
    // An unknown record id is not refused. The answer reports not_found and still shows what the
    // order owes.
    const nlohmann::json unknown = scanStatus(orderId, 12345);
    EXPECT_EQ(unknown["pay_record_status"], "not_found");
    expectNotPay(unknown, 7.0);
}

TEST_F(SimPayTest, MerchantQrIsARealQrCodeOfItsLink) {
    start();
    const std::int64_t orderId = unpaidOrder();
    const nlohmann::json qr = data(post(kWechatPay, {{"order_id", orderId}}));
    EXPECT_TRUE(qr["pay_record_id"].is_number_integer());
    EXPECT_DOUBLE_EQ(qr["amount"].get<double>(), 7.0);
    expectNotPay(qr, 7.0);
    const std::string link = qr["code_url"];
    EXPECT_THAT(link, ::testing::StartsWith("weixin://wxpay/bizpayurl?pr="));

    const std::string image = qr["qr_image"];
    const std::string prefix = "data:image/png;base64,";
    // rfind(prefix, 0) returns 0 only when the image string starts with the data-URL prefix.
    // Base64 decoding is set to abort on any bad character, so a corrupt payload fails the PNG
    // load below.
    ASSERT_EQ(image.rfind(prefix, 0), 0U);
    const QByteArray png =
        QByteArray::fromBase64(QByteArray::fromStdString(image.substr(prefix.size())),
                               QByteArray::AbortOnBase64DecodingErrors);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(png, "PNG"));

    // Every module of the link's QR code is drawn where it belongs.
    QRcode* expected = QRcode_encodeString(link.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    ASSERT_NE(expected, nullptr);
    // Adds a 4-module quiet zone on each side. For example, a 29-module code becomes 37 modules
    // wide; a 296-pixel picture then gives a scale of 8, and module (0,0) is sampled at pixel
    // (36,36), which is (0+4)*8+8/2.
    const int modules = expected->width + 8;
    ASSERT_EQ(picture.width() % modules, 0);
    const int scale = picture.width() / modules;
    int mismatches = 0;
    for (int y = 0; y < expected->width; ++y) {
        for (int x = 0; x < expected->width; ++x) {
            // In libqrencode's output, bit 0 of each byte marks a dark module.
            const bool dark = (expected->data[y * expected->width + x] & 1U) != 0;
            const QRgb pixel =
                picture.pixel((x + 4) * scale + scale / 2, (y + 4) * scale + scale / 2);
            // A sampled pixel with a grey level under 128 counts as dark, and each module whose
            // darkness differs from the grid counts as one mismatch.
            mismatches += (qGray(pixel) < 128) != dark ? 1 : 0;
        }
    }
    QRcode_free(expected);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(SimPayTest, QrIsPaidByTheSimulatedCustomerAfterTheDelay) {
    sim::SimOptions quick = options();
    // With a 150 ms qrPayDelay the simulated customer pays the shown code on their own. The status
    // starts as pending on the same record the QR call created.
    quick.qrPayDelay = std::chrono::milliseconds(150);
    start(quick);
    const std::int64_t orderId = unpaidOrder();
    const nlohmann::json qr = data(post(kWechatPay, {{"order_id", orderId}}));
    const nlohmann::json pending = qrStatus(orderId);
    EXPECT_EQ(pending["pay_record_id"], qr["pay_record_id"]);
    const nlohmann::json paid = pollWhile("pending", [&] { return qrStatus(orderId); });
    EXPECT_EQ(paid["pay_record_status"], "success");
    expectNotPay(paid, 0.0);
    expectRefused(post(kWechatPay, {{"order_id", orderId}}), 200, "订单已支付，无需重复收款");
}

TEST_F(SimPayTest, QrIsSettledByHand) {
    // Under the default options the shown code stays pending until it is settled. Settling before
    // any code is shown is refused with HTTP 200.
    start();
    const std::int64_t orderId = unpaidOrder();
    expectRefused(post(kSettle, {{"order_id", orderId}}), 200, "这笔订单没有待支付的收款码");
    const nlohmann::json first = data(post(kWechatPay, {{"order_id", orderId}}));
    // A second QR call makes a new record with a new link, and that record replaces the first one.
    const nlohmann::json second = data(post(kWechatPay, {{"order_id", orderId}}));
    EXPECT_NE(first["code_url"], second["code_url"]);
    EXPECT_EQ(qrStatus(orderId)["pay_record_status"], "pending");

    // Settling pays the latest code's record, not the first one.
    const nlohmann::json settled = data(post(kSettle, {{"order_id", orderId}}));
    EXPECT_EQ(settled["pay_record_status"], "success");
    EXPECT_EQ(settled["pay_record_id"], second["pay_record_id"]);
    expectNotPay(settled, 0.0);
    // The replaced code was not paid.
    const nlohmann::json replaced =
        data(get(kWechatPay + "/status?order_id=" + std::to_string(orderId) +
                 "&pay_record_id=" + first["pay_record_id"].dump()));
    EXPECT_EQ(replaced["pay_record_status"], "failed");
}

TEST_F(SimPayTest, QrIsSettledFromAnotherProcessOnTheDataFile) {
    start();
    const std::int64_t orderId = unpaidOrder();
    // The QR answer is not needed; the call only leaves a pending code for the settle step.
    data(post(kWechatPay, {{"order_id", orderId}}));
    // What "merchant-sim settle-qr" does, through its own connection to the file.
    {
        // A second connection to the server's data file writes while the server keeps running. The
        // test expects settleQrNow to report 1 for the one pending code. The inner scope closes
        // the file before the server is asked for the status.
        sim::SimDatabase file(_server->databaseFile());
        const int settled = file.write([&](sim::SimConnection& db) {
            return sim::SimPayments::settleQrNow(db, orderId, sim::SimClock::nowMs());
        });
        EXPECT_EQ(settled, 1);
    }
    const nlohmann::json status = qrStatus(orderId);
    EXPECT_EQ(status["pay_record_status"], "success");
    expectNotPay(status, 0.0);
}

TEST_F(SimPayTest, ManualBookingPaysTheOrderAndClosesAShownCode) {
    start();
    const std::int64_t orderId = unpaidOrder();
    const nlohmann::json qr = data(post(kWechatPay, {{"order_id", orderId}}));
    // "card" is refused as an unsupported method, and a missing method is refused separately, both
    // with 422; "alipay" is accepted.
    expectRefused(post(kManualPay, {{"order_id", orderId}, {"payment_method", "card"}}), 422,
                  "不支持的收款方式");
    expectRefused(post(kManualPay, {{"order_id", orderId}}), 422, "请选择收款方式");
    const nlohmann::json booked =
        data(post(kManualPay, {{"order_id", orderId}, {"payment_method", "alipay"}}));
    EXPECT_EQ(booked["pay_record_status"], "success");
    expectNotPay(booked, 0.0);
    // Booking by hand fails the code still on show. Its not_pay reads 0 because the order itself
    // is now paid.
    const nlohmann::json shown = qrStatus(orderId);
    EXPECT_EQ(shown["pay_record_id"], qr["pay_record_id"]);
    EXPECT_EQ(shown["pay_record_status"], "failed");
    expectNotPay(shown, 0.0);
    // Once the order is paid, both another manual booking and a new QR code are refused with HTTP
    // 200.
    expectRefused(post(kManualPay, {{"order_id", orderId}, {"payment_method", "cash"}}), 200,
                  "订单已支付，无需重复收款");
    expectRefused(post(kWechatPay, {{"order_id", orderId}}), 200, "订单已支付，无需重复收款");
}

TEST_F(SimPayTest, UpdateFeedOffersOnlyAConfiguredNewerVersion) {
    start();
    const std::string query =
        "/api/app/version?client_type=mall&platform=ios&version_code=12"
        "&version_name=1.2.0&channel=official";
    // Open to anyone: the terminal asks before signing in.
    Answer none = _client->get(query);
    // The default options configure no newer version, so has_update is false.
    EXPECT_EQ(data(none)["has_update"], false);

    sim::SimOptions offering = options();
    offering.appVersionName = "1.3.0";
    offering.appVersionCode = 13;
    offering.appDownloadUrl = "https://example.invalid/mall-pos-1.3.0.exe";
    // Calling start again with the offering options makes the same client see version 13 offered
    // to a version 12 terminal, with force_update false.
    start(offering);
    const nlohmann::json update = data(_client->get(query));
    EXPECT_EQ(update["has_update"], true);
    EXPECT_EQ(update["latest_version_name"], "1.3.0");
    EXPECT_TRUE(update["latest_version_code"].is_number_integer());
    EXPECT_EQ(update["latest_version_code"], 13);
    EXPECT_EQ(update["download_url"], offering.appDownloadUrl);
    EXPECT_EQ(update["force_update"], false);
    // A terminal already on version 13 is offered nothing. This query also leaves out channel and
    // is still answered.
    const nlohmann::json current = data(_client->get(
        "/api/app/version?client_type=mall&platform=ios&version_code=13&version_name=1.3.0"));
    EXPECT_EQ(current["has_update"], false);
}

}  // namespace

namespace {

// The terminal's HTTP stack sends a POST again by itself when the connection drops before the
// answer. Each collection call repeated under its key gets its first answer, is carried out
// once, and is never refused as a second try at the same order.
TEST_F(SimPayTest, CollectionCallsRepeatedUnderTheirKeyAreCarriedOutOnce) {
    start();
    // Posts through _client with an Idempotency-Key header added; the fixture's post helper takes
    // no headers.
    const auto keyed = [&](const std::string& path, const nlohmann::json& body,
                           const std::string& key) {
        return data(_client->post(path, body.dump(), _token, {{"Idempotency-Key", key}}));
    };
    // Counts the order's pay_records through a separate read connection to the data file, which
    // shows whether a repeated call created a second record.
    const auto records = [&](std::int64_t orderId) {
        sim::SimDatabase file(_server->databaseFile());
        return file.read([&](sim::SimConnection& db) {
            auto count = db.prepare("SELECT count(*) FROM pay_records WHERE order_id = ?", orderId);
            count.step();
            return count.integer(0);
        });
    };

    const std::int64_t scanned = unpaidOrder();
    const nlohmann::json charge = {{"order_id", scanned}, {"auth_code", code("13")}};
    // A prefix-13 charge stays user_paying. Without the key, a repeated call would be refused as a
    // second charge while one is pending, but with it the first answer comes back exactly as it
    // was.
    const nlohmann::json paying = keyed(kScanPay, charge, "charge-1");
    EXPECT_EQ(keyed(kScanPay, charge, "charge-1"), paying);
    EXPECT_EQ(records(scanned), 1);
    const nlohmann::json cancel = {{"order_id", scanned}, {"pay_record_id", paying["pay_record_id"]}};
    const nlohmann::json cancelled = keyed(kScanPay + "/cancel", cancel, "cancel-1");
    EXPECT_EQ(cancelled["pay_record_status"], "failed");
    EXPECT_EQ(keyed(kScanPay + "/cancel", cancel, "cancel-1"), cancelled);

    const std::int64_t shown = unpaidOrder();
    // Without a key, a second QR call would make a new record and link, as QrIsSettledByHand
    // shows. Under the same key there is one record and the answer is the same.
    const nlohmann::json qr = keyed(kWechatPay, {{"order_id", shown}}, "qr-1");
    EXPECT_EQ(keyed(kWechatPay, {{"order_id", shown}}, "qr-1"), qr);
    EXPECT_EQ(records(shown), 1);

    const std::int64_t booked = unpaidOrder();
    const nlohmann::json byHand = {{"order_id", booked}, {"payment_method", "wepay"}};
    // The repeated manual booking gets its first success back instead of the already-paid refusal,
    // and it leaves one record.
    const nlohmann::json first = keyed(kManualPay, byHand, "manual-1");
    EXPECT_EQ(keyed(kManualPay, byHand, "manual-1"), first);
    EXPECT_EQ(records(booked), 1);
    // A new key is a new attempt, and this order is paid.
    expectRefused(_client->post(kManualPay, byHand.dump(), _token, {{"Idempotency-Key", "manual-2"}}),
                  200, "订单已支付，无需重复收款");
}

}  // namespace
