#include "features/members/member_card_sheet.h"
#include "features/members/recharge_sheet.h"
#include "support/service_fixture.h"
#include "support/sheet_host.h"

#include <QObject>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// The stored-value sale on its own, over the service double: which Idempotency-Key each
// sending of an order goes under, and when the form is held.

using nlohmann::json;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

const std::string kRecharges = "/api/merchant/mall/v1/pos/recharges";
const std::string kCards = "/api/merchant/mall/v1/pos/member_cards";

// A time limit short enough for a wait to reach its cancel within the test.
const CollectionPollerOptions kFast{std::chrono::milliseconds(20), std::chrono::milliseconds(200)};

json recharge(const char* status, std::optional<qint64> payRecordId = 41) {
    json answer = {{"status", status},     {"recharge_order_id", 5}, {"amount", 100},
                   {"bonus", 10},          {"total_amount", 110},    {"user_name", "王伟"},
                   {"balance_after", 210}, {"out_trade_no", "RC5"}};
    if (payRecordId) {
        answer["pay_record_id"] = *payRecordId;
    }
    return answer;
}

RechargeOrder order() {
    RechargeOrder asked;
    asked.payMethod = QStringLiteral("wxpay_codepay");
    asked.planId = 3;
    asked.memberId = 7;
    asked.authCode = QStringLiteral("134567890123456789");
    return asked;
}

const SaleCustomer kCustomer{7, QStringLiteral("13800000007")};

// How the first sending of the order is answered.
enum class First { answerLost, waitingWithoutRecord, cancelUnconfirmed, refused, notCompleted,
                   paidAtOnce, paidAfterWait, failedWhileWaiting };

struct Case {
    const char* name;
    First first;
    bool heldAfter;        // the outcome is unknown: the form holds, the key is kept
    SalePhase phaseAfter;  // where the sale stands once the first sending has settled
};

const Case kCases[] = {
    {"the answer lost", First::answerLost, true, SalePhase::form},
    {"a wait with no payment record", First::waitingWithoutRecord, true, SalePhase::form},
    {"a cancel nobody confirmed", First::cancelUnconfirmed, true, SalePhase::form},
    {"a refusal", First::refused, false, SalePhase::form},
    {"a payment that did not complete", First::notCompleted, false, SalePhase::form},
    {"paid at once", First::paidAtOnce, false, SalePhase::done},
    {"paid after a wait", First::paidAfterWait, false, SalePhase::done},
    {"failed while waited on", First::failedWhileWaiting, false, SalePhase::form},
};

class StoredValueSessionTest : public ::testing::Test, protected testsupport::ServiceFixture {
protected:
    void script(First first) {
        service.on("GET", kRecharges + "/status", Reply::envelope(recharge("user_paying")));
        service.on("POST", kRecharges + "/cancel",
                   Reply::json({{"code", 500}, {"msg", "系统繁忙"}}, 500));
        switch (first) {
            case First::answerLost:
                service.on("POST", kRecharges, Reply::dropped());
                break;
            case First::waitingWithoutRecord:
                service.on("POST", kRecharges,
                           Reply::envelope(recharge("user_paying", std::nullopt)));
                break;
            case First::cancelUnconfirmed:
                service.on("POST", kRecharges, Reply::envelope(recharge("user_paying")));
                break;
            case First::refused:
                service.on("POST", kRecharges,
                           Reply::json({{"code", 40012}, {"msg", "付款码已过期"}}, 400));
                break;
            case First::notCompleted:
                service.on("POST", kRecharges, Reply::envelope(recharge("failed")));
                break;
            case First::paidAtOnce:
                service.on("POST", kRecharges, Reply::envelope(recharge("success")));
                break;
            case First::paidAfterWait:
                service.on("POST", kRecharges, Reply::envelope(recharge("user_paying")));
                service.on("GET", kRecharges + "/status", Reply::envelope(recharge("success")));
                break;
            case First::failedWhileWaiting:
                service.on("POST", kRecharges, Reply::envelope(recharge("user_paying")));
                service.on("GET", kRecharges + "/status", Reply::envelope(recharge("failed")));
                break;
        }
    }

    // Sends the order and waits until the sale is no longer sending nor waited on.
    void sendAndSettle(StoredValueSale<RechargeOrder, PosRecharge>& sale) {
        testsupport::await(sale.submit(nullptr, order(), kCustomer));
        ASSERT_TRUE(waitUntil([&] { return sale.phase() != SalePhase::waiting; }));
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> sent;
        for (const auto& request : service.requests("POST", kRecharges)) {
            sent.push_back(request.header("idempotency-key"));
        }
        return sent;
    }

    QObject owner;
    PayableSales payable;
};

// The key belongs to the order until its outcome is known: sent again while unknown, it goes
// under the same key; once the service has said how it ended, the next sending is a new sale
// under a new key, and the customer no longer has a sale that may still be paid.
TEST_F(StoredValueSessionTest, theOrderKeepsItsKeyExactlyWhileItsOutcomeIsUnknown) {
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        service.clearRequests();
        script(row.first);
        auto* sale = newRechargeSale(PosRechargeRepository(api), kFast, &owner);
        sale->setPayableSales(&payable);
        sendAndSettle(*sale);

        EXPECT_EQ(sale->phase(), row.phaseAfter);
        EXPECT_EQ(sale->isLocked(), row.heldAfter);
        EXPECT_EQ(sale->isFormHeld(), row.heldAfter || row.phaseAfter == SalePhase::done);
        EXPECT_EQ(payable.isPayable(StoredValueKind::recharge, kCustomer), row.heldAfter);
        EXPECT_EQ(sale->heldOrder().has_value(), row.heldAfter);
        if (row.heldAfter) {
            EXPECT_EQ(sale->message(), row.first == First::cancelUnconfirmed
                                           ? cancelUnconfirmedText()
                                           : collectionUnknownText());
            EXPECT_EQ(sale->primaryText(QStringLiteral("确认收款")), QStringLiteral("再查一次"));
            EXPECT_EQ(sale->secondaryText(), QStringLiteral("去收款记录核对"));
        } else if (row.phaseAfter == SalePhase::form) {
            EXPECT_FALSE(sale->message().isEmpty());
        }
        if (row.first == First::refused) {
            EXPECT_EQ(sale->message(), QStringLiteral("付款码已过期"));
        }

        const std::size_t before = keys().size();
        service.on("POST", kRecharges, Reply::envelope(recharge("success")));
        if (row.heldAfter) {
            // A different order from the form goes nowhere while the outcome is unknown.
            RechargeOrder other = order();
            other.authCode = QStringLiteral("139999999999999999");
            testsupport::await(sale->submit(nullptr, other, kCustomer));
            EXPECT_EQ(keys().size(), before);
            testsupport::await(sale->checkAgain());
        } else if (row.phaseAfter == SalePhase::form) {
            sendAndSettle(*sale);
        }
        if (row.phaseAfter == SalePhase::done) {
            // Paid: nothing is held, and nothing more goes out from this sale.
            testsupport::await(sale->submit(nullptr, order(), kCustomer));
            testsupport::await(sale->checkAgain());
            EXPECT_EQ(keys().size(), before);
            EXPECT_EQ(sale->record()->status, QStringLiteral("success"));
        } else {
            ASSERT_EQ(keys().size(), before + 1);  // the double answered the second at once
            EXPECT_EQ(service.requests("POST", kRecharges).back().json,
                      service.requests("POST", kRecharges).front().json);
            const auto sent = keys();
            EXPECT_EQ(sent.back() == sent.front(), row.heldAfter);
            EXPECT_EQ(sale->phase(), SalePhase::done);
        }
        EXPECT_FALSE(sale->isLocked());
        EXPECT_FALSE(payable.isPayable(StoredValueKind::recharge, kCustomer));
        delete sale;
    }
}

// "再查一次" settles the sale when the service's answer says how it ended: refused, the form is
// free again and the next confirmation is a new sale; still unknown, it stays held.
TEST_F(StoredValueSessionTest, checkingAgainSettlesWhenTheAnswerSaysHowItEnded) {
    service.on("POST", kRecharges, Reply::dropped());
    auto* sale = newRechargeSale(PosRechargeRepository(api), kFast, &owner);
    sale->setPayableSales(&payable);
    sendAndSettle(*sale);
    ASSERT_TRUE(sale->isLocked());

    testsupport::await(sale->checkAgain());
    EXPECT_TRUE(sale->isLocked());
    EXPECT_EQ(sale->message(), collectionUnknownText());

    service.on("POST", kRecharges,
               Reply::json({{"code", 40012}, {"msg", "付款码已过期"}}, 400));
    testsupport::await(sale->checkAgain());
    EXPECT_FALSE(sale->isLocked());
    EXPECT_FALSE(sale->isFormHeld());
    EXPECT_EQ(sale->message(), QStringLiteral("付款码已过期"));
    EXPECT_FALSE(payable.isPayable(StoredValueKind::recharge, kCustomer));

    service.on("POST", kRecharges, Reply::envelope(recharge("success")));
    testsupport::await(sale->submit(nullptr, order(), kCustomer));
    EXPECT_EQ(sale->phase(), SalePhase::done);
    // A dropped request may be resent by the network layer: under the same key all the same.
    const auto sent = keys();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end() - 1).size(), 1u);
    EXPECT_NE(sent.back(), sent.front());
}

// A sale whose sheet closed before the answer came: an answer that says how it ended still
// clears the customer's payable sale, so the next sheet does not warn for nothing; one that
// leaves it open keeps the warning.
TEST_F(StoredValueSessionTest, anAnswerAfterTheSheetClosedStillSettlesThePayableSale) {
    const struct {
        const char* name;
        Reply reply;
        bool payableAfter;
    } rows[] = {
        {"paid", Reply::envelope(recharge("success")), false},
        {"refused", Reply::json({{"code", 40012}, {"msg", "付款码已过期"}}, 400), false},
        {"lost", Reply::dropped(), true},
        {"a wait with no payment record", Reply::envelope(recharge("user_paying", std::nullopt)),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        payable.forget(StoredValueKind::recharge, kCustomer);
        Reply slow = row.reply;
        slow.delay = std::chrono::milliseconds(200);
        service.on("POST", kRecharges, slow);
        auto* sheetOwner = new QObject;
        auto* sale = newRechargeSale(PosRechargeRepository(api), kFast, sheetOwner);
        sale->setPayableSales(&payable);
        bool finished = false;
        testsupport::keepAwaiting(sale->submit(nullptr, order(), kCustomer), &finished);
        ASSERT_TRUE(waitUntil([&] { return sale->isSending(); }));
        EXPECT_TRUE(payable.isPayable(StoredValueKind::recharge, kCustomer));
        delete sheetOwner;
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        EXPECT_EQ(payable.isPayable(StoredValueKind::recharge, kCustomer), row.payableAfter);
    }
}

// The card sale is the same sale: a lost answer holds it and "再查一次" goes out under its key.
TEST_F(StoredValueSessionTest, aCardSaleOfUnknownOutcomeGoesOutAgainUnderItsKey) {
    json waiting = {{"status", "user_paying"}, {"amount", 1.1}, {"pay_method", "alipay"}};
    service.on("POST", kCards, Reply::envelope(waiting));
    auto* sale = newMemberCardSale(PosMemberCardRepository(api), kFast, &owner);
    MemberCardOrder asked;
    asked.levelId = 1;
    asked.payMethod = QStringLiteral("alipay");
    asked.phone = QStringLiteral("13900000001");
    testsupport::await(sale->submit(nullptr, asked, SaleCustomer{std::nullopt, asked.phone}));
    ASSERT_TRUE(sale->isLocked());
    waiting["status"] = "success";
    service.on("POST", kCards, Reply::envelope(waiting));
    testsupport::await(sale->checkAgain());
    EXPECT_EQ(sale->phase(), SalePhase::done);
    const auto requests = service.requests("POST", kCards);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.front().header("idempotency-key"), requests.back().header("idempotency-key"));
    EXPECT_EQ(requests.front().json, requests.back().json);
}

}  // namespace
