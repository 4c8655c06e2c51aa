/*
 * Checks the shop picker sheet: which shop and store rows it builds from an account's shops,
 * current shop and store options, which row is marked, and when it shows the nothing-to-switch
 * note. Table-driven Account cases give inputs and expected rows, and idsOf recovers each row's id
 * from its object name. Two further tests open the sheet through showShopPickerSheet and check
 * that a tap yields a store choice, that the sheet's height is capped with scrolling, and that
 * dismissing yields no choice.
 */
#include "features/shops/shop_picker_sheet.h"
#include "support/async.h"
#include "support/sheet_host.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using testsupport::keepAwaiting;
using testsupport::SheetHostTest;
using testsupport::waitUntil;

namespace {

// Shops carry a "mall" tag unless mall is false; the cases use untagged shops to see which are
// left out.
PosShopOption shop(qint64 id, const char* name, bool mall = true) {
    return PosShopOption{id, QString::fromUtf8(name),
                         mall ? QStringList{QStringLiteral("mall")} : QStringList{}};
}

// Store names are built from their ids, and the current store may be absent or missing from the
// list.
PosSubShopOptions stores(std::optional<qint64> current, std::vector<qint64> ids) {
    PosSubShopOptions options;
    options.currentSubShopId = current;
    for (qint64 id : ids) {
        options.list << PosSubShop{id, QStringLiteral("门店%1").arg(id)};
    }
    return options;
}

struct Account {
    const char* name;
    QList<PosShopOption> shops;
    std::optional<qint64> currentShop;
    PosSubShopOptions stores;
    // What the picker shows: its shop rows, the one marked, its store rows, the one marked.
    std::vector<qint64> shopRows;
    std::optional<qint64> selectedShop;
    std::vector<qint64> storeRows;
    std::optional<qint64> selectedStore;
    // Whether the single-shop, single-store note is expected.
    bool note;
};

void PrintTo(const Account& account, std::ostream* out) {
    *out << account.name;
}

class ShopPickerSheetTest : public SheetHostTest,
                            public ::testing::WithParamInterface<Account> {};

// Parses the number after the prefix in each row's object name; selected must start empty, and a
// second marked row fails the test.
std::vector<qint64> idsOf(const QList<ShopPickerRow*>& rows, const QString& prefix,
                          std::optional<qint64>& selected) {
    std::vector<qint64> ids;
    for (ShopPickerRow* row : rows) {
        const qint64 id = row->objectName().mid(prefix.size()).toLongLong();
        ids.push_back(id);
        if (row->isSelected()) {
            EXPECT_FALSE(selected.has_value()) << "two rows marked";
            selected = id;
        }
    }
    return ids;
}

TEST_P(ShopPickerSheetTest, showsWhereTheAccountCanGo) {
    const Account& account = GetParam();
    ShopPickerSheet sheet(account.shops, account.currentShop, account.stores);

    std::optional<qint64> selectedShop;
    // Shop ids come from the "shopRow_" names, and the section exists exactly when there are shop
    // rows.
    EXPECT_EQ(idsOf(sheet.shopRows(), QStringLiteral("shopRow_"), selectedShop), account.shopRows);
    EXPECT_EQ(selectedShop, account.selectedShop);
    EXPECT_EQ(sheet.shopSection() != nullptr, !account.shopRows.empty());
    for (ShopPickerRow* row : sheet.shopRows()) {
        // Only the current shop cannot be chosen.
        EXPECT_EQ(row->isEnabled(), !row->isSelected()) << row->objectName().toStdString();
    }

    std::optional<qint64> selectedStore;
    EXPECT_EQ(idsOf(sheet.storeRows(), QStringLiteral("storeRow_"), selectedStore),
              account.storeRows);
    EXPECT_EQ(selectedStore, account.selectedStore);
    EXPECT_EQ(sheet.storeSection() != nullptr, !account.storeRows.empty());
    for (ShopPickerRow* row : sheet.storeRows()) {
        // Store rows stay enabled even when marked, unlike shop rows.
        EXPECT_TRUE(row->isEnabled());  // the current store too: it switches again
    }

    ASSERT_EQ(sheet.note() != nullptr, account.note);
    if (account.note) {
        EXPECT_EQ(qobject_cast<QLabel*>(sheet.note())->text(),
                  QStringLiteral("本账号只有一个店铺，且该店铺只有一个门店，无需切换。"));
    }
}

// Cases cover a lone shop (no shop section), untagged shops hidden unless current, a current store
// missing from the list, and no current shop at all.
INSTANTIATE_TEST_SUITE_P(
    Accounts, ShopPickerSheetTest,
    ::testing::Values(
        Account{"oneShopOneStore", {shop(1, "一号店")}, 1, stores(101, {101}), {}, {}, {}, {},
                true},
        Account{"oneShopTwoStores",
                {shop(1, "一号店")},
                1,
                stores(102, {101, 102}),
                {},
                {},
                {101, 102},
                102,
                false},
        Account{"anotherShopWithoutTheMallIsNotOffered",
                {shop(1, "一号店"), shop(3, "仓库", false)},
                1,
                stores(101, {101}),
                {},
                {},
                {},
                {},
                true},
        Account{"theCurrentShopIsListedEvenWithoutTheMall",
                {shop(1, "一号店"), shop(2, "二号店"), shop(3, "仓库", false), shop(4, "四号店")},
                3,
                stores(std::nullopt, {}),
                {1, 2, 3, 4},
                3,
                {},
                {},
                false},
        Account{"aVanishedStoreMarksNoRow",
                {shop(1, "一号店"), shop(2, "二号店")},
                1,
                stores(999, {101, 102}),
                {1, 2},
                1,
                {101, 102},
                {},
                false},
        Account{"noCurrentShopMarksNoShop",
                {shop(1, "一号店"), shop(2, "二号店")},
                std::nullopt,
                stores(std::nullopt, {101}),
                {1, 2},
                {},
                {},
                {},
                false}),
    [](const ::testing::TestParamInfo<Account>& info) { return std::string(info.param.name); });

class ShopPickerChoiceTest : public SheetHostTest {};

TEST_F(ShopPickerChoiceTest, aTapChoosesAndALongListScrollsWithinSeventyPercent) {
    std::vector<qint64> many;
    // Thirty stores are enough that the list must scroll inside the height cap.
    for (qint64 id = 1; id <= 30; ++id) {
        many.push_back(id);
    }
    std::optional<ShopPickerChoice> choice;
    bool finished = false;
    keepAwaiting(showShopPickerSheet(window.get(), {shop(1, "一号店"), shop(2, "二号店")}, 1,
                                     stores(3, many)),
                 choice, &finished);
    ASSERT_TRUE(waitUntil([&] { return topContent<ShopPickerSheet>() != nullptr; }));
    ShopPickerSheet* sheet = topContent<ShopPickerSheet>();
    ASSERT_TRUE(waitUntil([&] { return sheet->height() > 0; }));
    // The +1 allows for the 70 % height rounding differently from the int cast.
    EXPECT_LE(sheet->height(), static_cast<int>(window->height() * 0.7) + 1);
    auto* scroll = sheet->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);

    // The current shop's row cannot be tapped; the current store's can.
    QTest::mouseClick(sheet->shopRows()[0], Qt::LeftButton);
    // The short pause shows the tap on the current shop's row did not finish the sheet.
    QTest::qWait(20);
    EXPECT_FALSE(finished);
    // Ids run from 1, so index 2 is store 3, the current one.
    ShopPickerRow* current = sheet->storeRows()[2];
    ASSERT_TRUE(current->isSelected());
    scroll->ensureWidgetVisible(current);
    QTest::mouseClick(current, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    ASSERT_TRUE(choice.has_value());
    const auto* store = std::get_if<SubShopPick>(&*choice);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->id, 3);
    EXPECT_EQ(store->name, QStringLiteral("门店3"));
}

TEST_F(ShopPickerChoiceTest, dismissingChoosesNothing) {
    // The choice starts non-empty, so finding it empty afterwards proves dismissing set it.
    std::optional<ShopPickerChoice> choice = ShopPickerChoice(SubShopPick{});
    bool finished = false;
    keepAwaiting(showShopPickerSheet(window.get(), {shop(1, "一号店"), shop(2, "二号店")}, 1,
                                     stores(1, {1})),
                 choice, &finished);
    ASSERT_TRUE(waitUntil([&] { return topContent<ShopPickerSheet>() != nullptr; }));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(choice.has_value());
}

}  // namespace
