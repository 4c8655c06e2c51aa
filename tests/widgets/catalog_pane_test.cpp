/*
 * Widget tests for the catalogue pane. Each fixture test serves categories, products and pictures
 * from a FakeService and builds an AppScope on it. It shows a CatalogPane in a window with an
 * OverlayHost and waits for the pane's status to reach loaded. Tests then drive the pane through
 * its search field, category pills, grid clicks, the cart notifier and the catalogue provider.
 * They read back model rows and roles, cart lines, the host's toast text, and pixels grabbed from
 * the grid's viewport. Five products and three categories are chosen so that between them they
 * reach each matching, stock and picture case the tests check.
 */
#include "features/catalog/catalog_pane.h"
#include "core/navigation/overlay_host.h"
#include "core/storage/file_secure_store.h"
#include "core/theme/app_theme.h"
#include "features/catalog/catalog_delegate.h"
#include "features/catalog/catalog_grid_view.h"
#include "features/catalog/catalog_model.h"
#include "features/common/image_cache.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"
#include "support/async.h"
#include "support/fake_service.h"
#include "support/screenshot.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

using nlohmann::json;
using testsupport::FakeService;
using testsupport::Reply;
using testsupport::waitUntil;

namespace {

// Category and product list endpoints; tests count requests to them to prove when the pane fetched
// again.
const std::string kCategories = "/api/merchant/mall/v1/mall_categories";
const std::string kProducts = "/api/merchant/mall/v1/mall_products";
// An opaque colour used both to fill served pictures and to recognise them in grabbed pixels.
const QRgb kAppleRed = 0xffd81b1b;

// Encodes a solid square as PNG in memory, so any pixel of a drawn picture has the known colour.
std::string png(QRgb colour, int size = 40) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A picture reply with the image content type.
Reply picture(QRgb colour) {
    Reply reply;
    reply.body = png(colour);
    reply.contentType = "image/png";
    return reply;
}

// Five products that between them exercise every matching and stock rule.
json products(const std::string& origin) {
    // The origin prefixes avatar URLs so pictures come from the fake service. Product 1 has a
    // member price and a stock unit. Product 2's stock is a string with a fraction. Product 3 is
    // not stock-managed and has zero stock. Product 4 has zero stock and a picture that fails.
    // Product 5 gives its stock as on_hand_count with no unit. The codes of 4 and 5 differ only in
    // case.
    return json::array({
        {{"id", 1},
         {"name", "苹果"},
         {"sales_price", "10.00"},
         {"member_price", "8.00"},
         {"codes", {"6901234567890"}},
         {"name_pinyin_full", "pingguo"},
         {"name_pinyin_abbr", "pg"},
         {"category_name", "水果"},
         {"available_stock", 12.0},
         {"unit", "斤"},
         {"avatar", origin + "/img/apple.png"}},
        {{"id", 2},
         {"name", "苹果汁"},
         {"sales_price", "6.50"},
         {"codes", {"6901234567891"}},
         {"name_pinyin_full", "pingguozhi"},
         {"name_pinyin_abbr", "pgz"},
         {"category_name", "饮料"},
         {"available_stock", "2.5"},
         {"unit", "瓶"}},
        {{"id", 3},
         {"name", "绿茶"},
         {"sales_price", 3},
         {"codes", {"ABC123"}},
         {"name_pinyin_full", "lvcha"},
         {"name_pinyin_abbr", "lc"},
         {"category_name", "饮料"},
         {"stock_managed", false},
         {"available_stock", 0},
         {"spec", "500ml"}},
        {{"id", 4},
         {"name", "旅行杯"},
         {"sales_price", "25.00"},
         {"codes", {"SHARED01"}},
         {"name_pinyin_full", "luxingbei"},
         {"name_pinyin_abbr", "lxb"},
         {"category_name", "百货"},
         {"available_stock", 0},
         {"avatar", origin + "/img/missing.png"}},
        {{"id", 5},
         {"name", "雨伞"},
         {"sales_price", "39.90"},
         {"codes", {"shared01"}},
         {"name_pinyin_full", "yusan"},
         {"name_pinyin_abbr", "ys"},
         {"category_name", "百货"},
         {"spec", "蓝色"},
         {"on_hand_count", 5}},
    });
}

// Three categories: one with a picture that loads, one with none, one whose picture fails.
json categories(const std::string& origin) {
    return json::array({
        {{"id", 1}, {"name", "水果"}, {"avatar", origin + "/img/fruit.png"}},
        {{"id", 2}, {"name", "饮料"}},
        {{"id", 3}, {"name", "百货"}, {"avatar", origin + "/img/missing.png"}},
    });
}

// Collects the ids of the visible rows into a set, so comparisons ignore row order.
std::set<qint64> ids(const CatalogModel& model) {
    std::set<qint64> out;
    for (int row = 0; row < model.rowCount(); ++row) {
        out.insert(model.index(row).data(CatalogModel::ProductIdRole).toLongLong());
    }
    return out;
}

class CatalogPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replies for the picture paths are registered along with the lists: one loads, one
        // answers 404 so the failed-picture path is taken.
        service.on("GET", kCategories, Reply::envelope(categories(service.baseUrl())));
        service.on("GET", kProducts, Reply::envelope(products(service.baseUrl())));
        service.on("GET", "/img/apple.png", picture(kAppleRed));
        service.on("GET", "/img/fruit.png", picture(kAppleRed));
        service.on("GET", "/img/missing.png", Reply::json({{"code", 404}}, 404));

        AppScopeOptions options;
        options.config = AppConfig{service.qBaseUrl()};
        options.store = std::make_unique<FileSecureStore>(temp.path());
        options.api.logSink = [](const QString&) {};
        // Unlike the cash tests, the pane is not built here; show() builds it, so a test can
        // change a reply before the first load.
        scope = std::make_unique<AppScope>(std::move(options));
    }

    // The window, and the pane in it, go before the scope the pane was built from.
    void TearDown() override {
        window.reset();
        scope.reset();
    }

    // The pane alone in a window with an overlay host, as the workspace holds it.
    CatalogPane* show(int width = 1000, int height = 700) {
        // The program's own looks, as the root window applies them.
        AppTheme::applyLight(*qApp);
        window = std::make_unique<QWidget>();
        // A plain QWidget paints its stylesheet background only with WA_StyledBackground set, so
        // the themed page colour shows behind the pane.
        window->setObjectName(QStringLiteral("pageBackground"));
        window->setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new CatalogPane(*scope);
        layout->addWidget(pane);
        // The overlay host carries the toasts that Enter and card taps raise.
        host = new OverlayHost(window.get());
        window->resize(width, height);
        window->show();
        QApplication::setActiveWindow(window.get());
        // EXPECT, not ASSERT, because gtest's ASSERT macros only compile in functions returning
        // void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return pane;
    }

    // True once the pane reports loaded within waitUntil's limit, false on timeout.
    bool loaded() {
        return waitUntil([&] { return pane->status() == AsyncStatus::loaded; });
    }

    // Focuses the search field after loading, as tests check the field keeps focus after taps and
    // reloads.
    CatalogPane* showLoaded() {
        show();
        EXPECT_TRUE(loaded());
        pane->focusSearch();
        return pane;
    }

    // Key events carrying each character, one straight after the other, as a scanner or
    // an input method delivers them (QTest's own key clicks know only ASCII).
    void type(const QString& text) {
        // Each character is a press and a release with Key_unknown and the character as text,
        // which reaches the field for Chinese text that keyClicks cannot send.
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(pane->searchField(), &press);
            QApplication::sendEvent(pane->searchField(), &release);
        }
    }

    // Types like a scanner: every key straight after the other, then Enter.
    void scan(const QString& code) {
        // Return is sent separately, after all the characters, as a scanner ends its code.
        type(code);
        QTest::keyClick(pane->searchField(), Qt::Key_Return);
    }

    const CartState& cart() { return scope->cartProvider().value(); }

    // Zero when the product has no line in the cart.
    qint64 quantityOf(qint64 id) {
        for (const CartLine& line : cart().lines) {
            if (line.product.id == id) {
                return line.quantity;
            }
        }
        return 0;
    }

    // An invalid index when the product's row is filtered out.
    QModelIndex indexOf(qint64 id) {
        CatalogModel* model = pane->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(CatalogModel::ProductIdRole).toLongLong() == id) {
                return model->index(row);
            }
        }
        return {};
    }

    // Grabs the viewport and reads the pixel at the centre of the card's picture tile, using the
    // delegate's own tile geometry so the test follows the layout.
    QColor tileCentre(qint64 id) {
        const QRect card = pane->gridView()->visualRect(indexOf(id));
        const QImage shot = pane->gridView()->viewport()->grab().toImage();
        return shot.pixelColor(CatalogDelegate::tileRect(card, pane->gridView()->font()).center());
    }

    // The rows of the card's first text column, below its tile, that hold the name's ink
    // (dark) and the price's (teal): the last of one and the first of the other.
    std::pair<int, int> nameEndAndPriceStart(qint64 id) {
        // Rows are scanned from just below the tile to the card's bottom, looking only at the
        // tile's first 24 columns, where the texts begin.
        const QRect card = pane->gridView()->visualRect(indexOf(id));
        const QRect tile = CatalogDelegate::tileRect(card, pane->gridView()->font());
        const QImage shot = pane->gridView()->viewport()->grab().toImage();
        int nameEnd = -1;
        int priceStart = -1;
        for (int y = tile.bottom() + 1; y < card.bottom(); ++y) {
            bool name = false;
            bool price = false;
            for (int x = tile.left(); x < tile.left() + 24; ++x) {
                const QColor ink = shot.pixelColor(x, y);
                // Teal counts as price ink when green exceeds red by more than 40.
                price = price || ink.green() - ink.red() > 40;
                // Dark pixels that are not teal (lightness under 150, green at most 20 above red)
                // count as name ink.
                name = name || (ink.lightness() < 150 && ink.green() - ink.red() < 20);
            }
            if (name) {
                // Overwritten on every name row, so it ends as the last one.
                nameEnd = y;
            }
            // Only the first teal row is kept. Either value stays −1 if no such row was found.
            if (price && priceStart < 0) {
                priceStart = y;
            }
        }
        return {nameEnd, priceStart};
    }

    FakeService service;
    QTemporaryDir temp;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> window;
    CatalogPane* pane = nullptr;
    OverlayHost* host = nullptr;
};

TEST_F(CatalogPaneTest, ShowsTheBusyIndicatorUntilTheCatalogueArrives) {
    // A 300 ms delay keeps the pane in loading long enough to check the busy indicator.
    Reply slow = Reply::envelope(products(service.baseUrl()));
    slow.delay = std::chrono::milliseconds(300);
    service.on("GET", kProducts, slow);
    show();
    EXPECT_EQ(pane->status(), AsyncStatus::loading);
    auto* busy = pane->findChild<QWidget*>(QStringLiteral("catalogBusy"));
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->isVisible());
    // The search field stays visible while loading, so a scan typed meanwhile has somewhere to go.
    EXPECT_TRUE(pane->searchField()->isVisible());

    ASSERT_TRUE(loaded());
    EXPECT_FALSE(busy->isVisible());
    EXPECT_TRUE(pane->searchField()->isVisible());
    EXPECT_EQ(pane->model()->rowCount(), 5);
    // Four pills: 全部 first, then the three categories in the order served.
    ASSERT_EQ(pane->categoryPills().size(), 4u);
    const QStringList labels{QStringLiteral("全部"), QStringLiteral("水果"), QStringLiteral("饮料"),
                             QStringLiteral("百货")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pane->categoryPills()[size_t(i)]->text(), labels[i]);
    }
    EXPECT_TRUE(pane->categoryPills()[0]->isChecked());
    EXPECT_EQ(pane->searchField()->placeholderText(),
              QStringLiteral("搜索商品名称、条码或拼音，回车加购"));
}

TEST_F(CatalogPaneTest, FailureShowsTheErrorAndRetryLoadsAgain) {
    // Replies are used in turn: first the failure, then the list, so Retry succeeds.
    service.on("GET", kProducts,
               std::vector<Reply>{Reply::json({{"code", 500}, {"msg", "商品服务维护中"}}),
                                  Reply::envelope(products(service.baseUrl()))});
    show();
    ASSERT_TRUE(waitUntil([&] { return pane->status() == AsyncStatus::failed; }));
    auto* error = pane->findChild<QLabel*>(QStringLiteral("catalogError"));
    auto* retry = pane->findChild<QPushButton*>(QStringLiteral("catalogRetry"));
    ASSERT_TRUE(error && retry);
    EXPECT_TRUE(error->isVisible());
    // The message shown is the service's msg after a fixed prefix.
    EXPECT_EQ(error->text(), QStringLiteral("加载商品失败：商品服务维护中"));
    EXPECT_EQ(retry->text(), QStringLiteral("重试"));

    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(pane->model()->rowCount(), 5);
    // Retry fetched both lists again: two requests to each endpoint.
    EXPECT_EQ(service.requests("GET", kProducts).size(), 2u);
    EXPECT_EQ(service.requests("GET", kCategories).size(), 2u);
}

TEST_F(CatalogPaneTest, FilterFollowsTheFieldAndTheCategory) {
    struct Case {
        const char* typed;
        std::optional<QString> category;
        std::set<qint64> shown;
        // Whether the field's clear action should be visible for this case.
        bool clearShown;
    };
    // 45678 lies inside both 6901234567890 and 6901234567891, so it shows products 1 and 2. "ML"
    // finds nothing, since spec matching keeps case and product 3's spec is 500ml.
    const std::vector<Case> cases{
        {"", std::nullopt, {1, 2, 3, 4, 5}, false},
        {"   ", std::nullopt, {1, 2, 3, 4, 5}, false},  // spaces: everything, no clear button
        {"苹果", std::nullopt, {1, 2}, true},           // name
        {"abc", std::nullopt, {3}, true},               // part of a barcode, any case
        {" 45678 ", std::nullopt, {1, 2}, true},        // inner part of two barcodes
        {"pingguo", std::nullopt, {1, 2}, true},        // full pinyin
        {"pgz", std::nullopt, {2}, true},               // pinyin initials
        {"lv", std::nullopt, {3, 4}, true},             // lv also finds lu spellings
        {"500ml", std::nullopt, {3}, true},             // spec
        {"ML", std::nullopt, {}, true},                 // name and spec are case-sensitive
        {"", QStringLiteral("饮料"), {2, 3}, false},
        {"苹果", QStringLiteral("饮料"), {2}, true},
        {"雨伞", QStringLiteral("水果"), {}, true},
    };
    showLoaded();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The category is set before the text, so each case filters on both from a known start.
        pane->selectCategory(c.category);
        pane->searchField()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(ids(*pane->model()), c.shown);
        EXPECT_EQ(pane->clearAction()->isVisible(), c.clearShown);
        auto* empty = pane->findChild<QWidget*>(QStringLiteral("emptyResult"));
        // The empty-result message shows exactly when no row matches, and the grid is hidden then.
        EXPECT_EQ(empty->isVisible(), c.shown.empty());
        EXPECT_EQ(empty->findChild<QLabel*>(QStringLiteral("emptyResultText"))->text(),
                  QStringLiteral("未找到匹配商品"));
        EXPECT_EQ(pane->gridView()->isVisible(), !c.shown.empty());
    }
}

TEST_F(CatalogPaneTest, PillsSelectTheCategoryAndClearEmptiesTheField) {
    showLoaded();
    const auto& pills = pane->categoryPills();
    // pills[2] is 饮料, since pills[0] is 全部.
    QTest::mouseClick(pills[2], Qt::LeftButton);
    EXPECT_EQ(pane->selectedCategory(), QStringLiteral("饮料"));
    EXPECT_EQ(ids(*pane->model()), (std::set<qint64>{2, 3}));
    EXPECT_TRUE(pills[2]->isChecked());
    EXPECT_FALSE(pills[0]->isChecked());
    // Tapping the selected pill again keeps it.
    QTest::mouseClick(pills[2], Qt::LeftButton);
    EXPECT_TRUE(pills[2]->isChecked());
    EXPECT_EQ(pane->selectedCategory(), QStringLiteral("饮料"));
    // A pill never takes the focus from the search field.
    EXPECT_TRUE(pane->searchField()->hasFocus());

    pane->searchField()->setText(QStringLiteral("绿"));
    EXPECT_EQ(ids(*pane->model()), (std::set<qint64>{3}));
    // Clearing empties both the field and the query the filter uses.
    pane->clearAction()->trigger();
    EXPECT_TRUE(pane->searchField()->text().isEmpty());
    EXPECT_TRUE(pane->query().isEmpty());
    EXPECT_FALSE(pane->clearAction()->isVisible());
    EXPECT_EQ(pane->clearAction()->toolTip(), QStringLiteral("清除"));

    // 全部 clears the category back to none, and all five rows return.
    QTest::mouseClick(pills[0], Qt::LeftButton);
    EXPECT_FALSE(pane->selectedCategory().has_value());
    EXPECT_EQ(pane->model()->rowCount(), 5);
}

TEST_F(CatalogPaneTest, EnterAddsOnlyWhenTheTextNamesOneProduct) {
    struct Case {
        const char* typed;
        std::optional<qint64> added;
        std::set<qint64> shownOtherwise;
    };
    // Product 3 is 绿茶 in 饮料; with 水果 selected earlier, case one also shows the category does not
    // limit Enter.
    const std::vector<Case> cases{
        {" abc123 ", 3, {}},                 // barcode, other case, surrounding spaces
        {"6901234567891", 2, {}},            // barcode (it is also part of no other code)
        {"苹果", 1, {}},                     // exact name wins over names containing it
        {"pgz", 2, {}},                      // a single pinyin match
        {"旅行杯", 4, {}},                   // out of stock, but Enter does not look at stock
        {"SHARED01", std::nullopt, {4, 5}},  // a barcode two products carry
        {"蓝色", std::nullopt, {5}},         // only the product spec holds it: shown, not added
        {"苹果汁x", std::nullopt, {}},       // nothing
        {"pingguo", 1, {}},                  // exact full pinyin wins over pinyin holding it
        {"pinggu", std::nullopt, {1, 2}},    // two pinyin matches
    };
    showLoaded();
    // The selected category does not limit what Enter finds.
    pane->selectCategory(QStringLiteral("水果"));
    pane->selectCategory(std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts with an empty cart.
        scope->cartNotifier().clear();
        // A toast set beforehand lets a case that adds nothing prove the toast was left alone.
        host->showToast(QStringLiteral("之前的提示"));
        pane->searchField()->clear();
        scan(QString::fromUtf8(c.typed));
        if (c.added) {
            ASSERT_EQ(cart().lines.size(), 1u);
            EXPECT_EQ(cart().lines[0].product.id, *c.added);
            EXPECT_EQ(cart().lines[0].quantity, 1);
            EXPECT_EQ(host->toastText(),
                      QStringLiteral("已加入 %1").arg(cart().lines[0].product.name));
            EXPECT_TRUE(pane->searchField()->text().isEmpty());
            EXPECT_TRUE(pane->query().isEmpty());
            // After an add the field is cleared, so all five rows show again.
            EXPECT_EQ(pane->model()->rowCount(), 5);
        } else {
            EXPECT_TRUE(cart().lines.empty());
            EXPECT_EQ(host->toastText(), QStringLiteral("之前的提示"));
            EXPECT_EQ(pane->searchField()->text(), QString::fromUtf8(c.typed));
            // The filter uses the trimmed text, while the field keeps the spaces as typed.
            EXPECT_EQ(pane->query(), QString::fromUtf8(c.typed).trimmed());
            EXPECT_EQ(ids(*pane->model()), c.shownOtherwise);
        }
    }
}

// ABC123 belongs to product 3 in 饮料 while 水果 is selected. The add still happens, and the selection
// is kept.
TEST_F(CatalogPaneTest, EnterWithTheCategorySetStillSearchesTheWholeCatalogue) {
    showLoaded();
    pane->selectCategory(QStringLiteral("水果"));
    scan(QStringLiteral("ABC123"));
    ASSERT_EQ(cart().lines.size(), 1u);
    EXPECT_EQ(cart().lines[0].product.id, 3);
    EXPECT_EQ(pane->selectedCategory(), QStringLiteral("水果"));
}

// The same code scanned twice raises one line's quantity to 2 instead of adding a second line.
TEST_F(CatalogPaneTest, AScannedCodeTwiceMakesOneLineOfTwo) {
    showLoaded();
    scan(QStringLiteral("6901234567890"));
    scan(QStringLiteral("6901234567890"));
    ASSERT_EQ(cart().lines.size(), 1u);
    EXPECT_EQ(quantityOf(1), 2);
    EXPECT_TRUE(pane->searchField()->text().isEmpty());
    EXPECT_EQ(host->toastText(), QStringLiteral("已加入 苹果"));
}

// If the second scan were appended to the text left in the field, "SHARED01ABC123" would match
// nothing and add nothing.
TEST_F(CatalogPaneTest, AScanAfterAnUnmatchedEnterIsNotMixedWithIt) {
    showLoaded();
    scan(QStringLiteral("SHARED01"));  // two candidates: the text stays on show
    EXPECT_EQ(pane->searchField()->text(), QStringLiteral("SHARED01"));
    scan(QStringLiteral("ABC123"));
    EXPECT_EQ(quantityOf(3), 1);
    EXPECT_EQ(cart().lines.size(), 1u);
    EXPECT_TRUE(pane->searchField()->text().isEmpty());
}

// Clicks land at card centres; two clicks on the apple give a quantity of 2.
TEST_F(CatalogPaneTest, TappingACardAddsItUnlessItIsOutOfStock) {
    showLoaded();
    CatalogGridView* grid = pane->gridView();
    const QPoint apple = grid->visualRect(indexOf(1)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, apple);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, apple);
    EXPECT_EQ(quantityOf(1), 2);
    EXPECT_EQ(host->toastText(), QStringLiteral("已加入 苹果"));
    EXPECT_TRUE(pane->searchField()->hasFocus());

    // Product 4 has no stock, so tapping it adds nothing and the cart keeps its single line.
    const QPoint cup = grid->visualRect(indexOf(4)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cup);
    EXPECT_EQ(quantityOf(4), 0);
    EXPECT_EQ(cart().lines.size(), 1u);
}

TEST_F(CatalogPaneTest, PointerLiftsInStockCardsAndForbidsOutOfStockOnes) {
    showLoaded();
    CatalogGridView* grid = pane->gridView();
    // Hovering an in-stock card marks its row and animates its lift up to 1.0.
    QTest::mouseMove(grid->viewport(), grid->visualRect(indexOf(1)).center());
    EXPECT_TRUE(waitUntil([&] { return grid->hoveredRow() == indexOf(1).row(); }));
    EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(waitUntil([&] { return grid->liftOf(indexOf(1).row()) == 1.0; }));

    // An out-of-stock card is not marked as hovered, shows the forbidden cursor, and the apple's
    // lift falls back to 0.
    QTest::mouseMove(grid->viewport(), grid->visualRect(indexOf(4)).center());
    EXPECT_TRUE(waitUntil([&] { return grid->hoveredRow() == -1; }));
    EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_TRUE(waitUntil([&] { return grid->liftOf(indexOf(1).row()) == 0.0; }));
}

TEST_F(CatalogPaneTest, CardsAreAtMost172WideTwelveApartAndKeepTheirAspect) {
    constexpr int kMax = CatalogGridView::kMaxCardWidth;
    constexpr int kGap = CatalogGridView::kSpacing;
    // The pane is shown at four widths; each pass builds a fresh window.
    for (int width : {1000, 800, 620, 400}) {
        SCOPED_TRACE(width);
        show(width);
        ASSERT_TRUE(loaded());
        CatalogGridView* grid = pane->gridView();
        CatalogModel* model = pane->model();
        const QRect first = grid->visualRect(model->index(0));
        EXPECT_LE(first.width(), kMax);
        // Width over height stays within 0.01 of the grid's aspect constant.
        EXPECT_NEAR(double(first.width()) / first.height(), CatalogGridView::kAspect, 0.01);
        int columns = 0;
        // Columns are counted as the cards sharing the first card's top edge.
        while (columns < model->rowCount() &&
               grid->visualRect(model->index(columns)).top() == first.top()) {
            ++columns;
        }
        ASSERT_GT(columns, 0);
        if (columns > 1) {
            const QRect second = grid->visualRect(model->index(1));
            // QRect::right() is the last pixel inside, so left − right − 1 is the pixel gap
            // between cards.
            EXPECT_EQ(second.left() - first.right() - 1, kGap);
        }
        // The texts keep apart however narrow the cards: the picture gives way.
        const auto [nameEnd, priceStart] = nameEndAndPriceStart(1);
        // The name and price inks are both found and do not overlap, even at the narrowest width.
        EXPECT_GT(nameEnd, 0);
        EXPECT_GT(priceStart, nameEnd);
        const int viewport = grid->viewport()->width();
        // Row checks need a second row, so they apply only when not all cards fit in the first.
        if (columns < model->rowCount()) {
            // A full row: twelve between rows too, and no fewer columns would do.
            const QRect below = grid->visualRect(model->index(columns));
            EXPECT_EQ(below.top() - first.bottom() - 1, kGap);
            // The counted columns and their gaps fit the viewport.
            EXPECT_LE(columns * (first.width() + kGap), viewport);
            // Even at full width, one column fewer would leave space over, so the layout could not
            // have used fewer, wider cards.
            EXPECT_LT((columns - 1) * (kMax + kGap), viewport);
            // The cards are sized for the columns the list lays out: no column's worth of
            // room is left at the right (the list keeps its scroll bar's width free).
            EXPECT_LT(viewport - columns * (first.width() + kGap), first.width() + kGap);
        }
        // The window goes before the next width builds a new one.
        window.reset();
    }
}

TEST_F(CatalogPaneTest, CardsExposeTheirTextsAndFollowTheMember) {
    showLoaded();
    struct Case {
        qint64 id;
        const char* stock;
        bool outOfStock;
        const char* plainText;
        const char* memberText;
    };
    const std::vector<Case> cases{
        {1, "库存 12斤", false, "苹果 ¥10.00 库存 12斤", "苹果 ¥8.00 ¥10.00 库存 12斤"},
        {2, "库存 2.5瓶", false, "苹果汁 ¥6.50 库存 2.5瓶", "苹果汁 ¥6.50 库存 2.5瓶"},
        {3, "库存不限", false, "绿茶 ¥3.00 库存不限", "绿茶 ¥3.00 库存不限"},
        {4, "缺货", true, "旅行杯 ¥25.00 缺货", "旅行杯 ¥25.00 缺货"},
        {5, "库存 5件", false, "雨伞 ¥39.90 库存 5件", "雨伞 ¥39.90 库存 5件"},
    };
    // An active member makes product 1, the only one with a member price, show that price first.
    Member member;
    member.isActiveMember = true;
    for (bool withMember : {false, true}) {
        if (withMember) {
            // The member is attached only for the second pass, so both the plain and member texts
            // are checked.
            scope->cartNotifier().attachMember(member);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            const QModelIndex index = indexOf(c.id);
            EXPECT_EQ(index.data(Qt::DisplayRole).toString(),
                      pane->model()->productAt(index.row()).name);
            EXPECT_EQ(index.data(CatalogModel::StockTextRole).toString(),
                      QString::fromUtf8(c.stock));
            EXPECT_EQ(index.data(CatalogModel::OutOfStockRole).toBool(), c.outOfStock);
            // Out-of-stock rows are not enabled, which matches the ignored tap and forbidden
            // cursor above.
            EXPECT_EQ(index.flags().testFlag(Qt::ItemIsEnabled), !c.outOfStock);
            EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(),
                      QString::fromUtf8(withMember ? c.memberText : c.plainText));
        }
    }
    // What assistive technology reads from the grid's accessibility tree.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(pane->gridView());
    // The member is still attached, so the apple's name read here includes the member price.
    ASSERT_NE(grid, nullptr);
    QStringList names;
    for (int i = 0; i < grid->childCount(); ++i) {
        names << grid->child(i)->text(QAccessible::Name);
    }
    EXPECT_TRUE(names.contains(QStringLiteral("苹果 ¥8.00 ¥10.00 库存 12斤")))
        << names.join('|').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("旅行杯 ¥25.00 缺货")));
}

TEST_F(CatalogPaneTest, PicturesArriveAndAFailedOneKeepsThePlaceholder) {
    showLoaded();
    // The image cache belongs to the scope, and its states show when each fetch has finished.
    ImageCache& images = ImageCache::of(*scope);
    const QString apple = QString::fromStdString(service.baseUrl() + "/img/apple.png");
    const QString missing = QString::fromStdString(service.baseUrl() + "/img/missing.png");
    const QString fruit = QString::fromStdString(service.baseUrl() + "/img/fruit.png");
    // Waits until both loads have finished and the 404 has been recorded as failed.
    ASSERT_TRUE(waitUntil([&] {
        return images.state(apple) == ImageCache::State::loaded &&
               images.state(missing) == ImageCache::State::failed &&
               images.state(fruit) == ImageCache::State::loaded;
    }));
    QTest::qWait(20);  // let the finished repaint through
    // Product 1's tile shows the served red picture.
    EXPECT_EQ(tileCentre(1).rgb(), kAppleRed);
    // Product 4's failed picture leaves its placeholder, so the centre is not red.
    EXPECT_NE(tileCentre(4).rgb(), kAppleRed);
    EXPECT_NE(tileCentre(5).rgb(), kAppleRed);  // no picture at all: the bag on its tile
    // The category pill shows its picture; the failed one an empty square.
    EXPECT_FALSE(pane->categoryPills()[1]->icon().isNull());
    // pills[1] is 水果, whose picture is the red square.
    const QImage fruitIcon = pane->categoryPills()[1]->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(fruitIcon.pixelColor(fruitIcon.width() / 2, fruitIcon.height() / 2).rgb(), kAppleRed);
    // pills[3] is 百货, whose picture failed; its icon's centre is fully transparent.
    const QImage emptyIcon = pane->categoryPills()[3]->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(emptyIcon.pixelColor(emptyIcon.width() / 2, emptyIcon.height() / 2).alpha(), 0);
    // Each picture was fetched once, however often the cards were painted.
    EXPECT_EQ(service.requests("GET", "/img/apple.png").size(), 1u);
    // The failed picture was also requested only once, so a failure is not retried on every paint.
    EXPECT_EQ(service.requests("GET", "/img/missing.png").size(), 1u);
}

TEST_F(CatalogPaneTest, AReloadKeepsTheQueryAndCategory) {
    showLoaded();
    pane->selectCategory(QStringLiteral("饮料"));
    // The text is typed as key events, so the query is built the same way a cashier types it.
    type(QStringLiteral("绿"));
    scope->catalogProvider().invalidate();
    // Waiting for loading first keeps loaded() from passing on the state from before the
    // invalidate.
    ASSERT_TRUE(waitUntil([&] { return pane->status() == AsyncStatus::loading; }));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(pane->selectedCategory(), QStringLiteral("饮料"));
    EXPECT_EQ(pane->searchField()->text(), QStringLiteral("绿"));
    // After the reload, 饮料 plus "绿" still narrows the grid to 绿茶.
    EXPECT_EQ(ids(*pane->model()), (std::set<qint64>{3}));
    EXPECT_TRUE(pane->searchField()->hasFocus());
}

// Pills beyond the edge are announced by an arrow on that side; an arrow scrolls the row and
// goes once its side has nothing more. A row that fits shows none.
TEST_F(CatalogPaneTest, ACategoryRowThatOverflowsShowsArrowsThatScrollIt) {
    json many = json::array();
    // Twenty-four categories in a 520-pixel window are more pills than fit in one row.
    for (int i = 1; i <= 24; ++i) {
        many.push_back({{"id", i}, {"name", "分类" + std::to_string(i)}});
    }
    service.on("GET", kCategories, Reply::envelope(many));
    show(520, 600);
    ASSERT_TRUE(loaded());
    QToolButton* left = pane->categoryScrollLeft();
    QToolButton* right = pane->categoryScrollRight();
    // The right arrow appears only after the row is laid out and found to overflow.
    ASSERT_TRUE(waitUntil([&] { return right->isVisible(); }));
    EXPECT_FALSE(left->isVisible());
    EXPECT_EQ(right->accessibleName(), QStringLiteral("更多分类（向右）"));
    // The last pill lies out of sight until the arrow is pressed often enough.
    QToolButton* last = pane->categoryPills().back();
    // Maps the last pill's origin into the category row and checks the whole pill lies inside the
    // row's rect.
    const auto lastInSight = [&] {
        const QRect row = pane->findChild<QWidget*>(QStringLiteral("categoryRow"))->rect();
        const QRect at(last->mapTo(pane->findChild<QWidget*>(QStringLiteral("categoryRow")),
                                   QPoint(0, 0)),
                       last->size());
        return row.contains(at);
    };
    EXPECT_FALSE(lastInSight());
    QTest::mouseClick(right, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return left->isVisible(); }));
    // At most 40 presses, so an arrow that never hides ends the loop and the wait after it fails.
    for (int i = 0; i < 40 && right->isVisible(); ++i) {
        QTest::mouseClick(right, Qt::LeftButton);
    }
    ASSERT_TRUE(waitUntil([&] { return !right->isVisible(); }));
    EXPECT_TRUE(lastInSight());
    EXPECT_TRUE(left->isVisible());
    testsupport::saveScreenshot(window.get(), QStringLiteral("catalog_category_overflow"));
}

TEST_F(CatalogPaneTest, ACategoryRowThatFitsShowsNoArrows) {
    showLoaded();
    // Lets pending layout events run before checking the arrows.
    QTest::qWait(0);
    ASSERT_TRUE(waitUntil([&] { return pane->categoryPills().back()->isVisible(); }));
    EXPECT_FALSE(pane->categoryScrollLeft()->isVisible());
    EXPECT_FALSE(pane->categoryScrollRight()->isVisible());
}

// A sale lowers the counted stock on the tiles at once, from the catalogue already held: no
// product list is read again, the filter and the grid's rows stand, a product whose stock is
// not counted and one not sold keep theirs, and a tile sold out reads 缺货.
TEST_F(CatalogPaneTest, StockLoweredByASaleShowsOnTheTilesWithoutAReload) {
    showLoaded();
    type(QStringLiteral("苹果"));
    ASSERT_EQ(ids(*pane->model()), (std::set<qint64>{1, 2}));
    // Product reads are counted here to prove that lowering stock does not fetch the list again.
    const size_t reads = service.requests("GET", kProducts).size();
    // Each pair is a product id and the quantity sold. Product 1 goes from 12 to 9. Product 3 is
    // not stock-counted and still reads 库存不限. Product 5 goes from 5 to 0 and reads 缺货.
    scope->catalogProvider().lowerStock({{1, 3}, {3, 1}, {5, 5}});
    EXPECT_EQ(indexOf(1).data(CatalogModel::StockTextRole).toString(),
              QStringLiteral("库存 9斤"));
    // Product 2 is not in the sale and keeps 2.5.
    EXPECT_EQ(indexOf(2).data(CatalogModel::StockTextRole).toString(),
              QStringLiteral("库存 2.5瓶"));
    // The filtered rows are unchanged and the pane stays loaded.
    EXPECT_EQ(ids(*pane->model()), (std::set<qint64>{1, 2}));
    EXPECT_EQ(pane->status(), AsyncStatus::loaded);
    pane->searchField()->clear();
    ASSERT_EQ(ids(*pane->model()).size(), 5u);
    EXPECT_EQ(indexOf(3).data(CatalogModel::StockTextRole).toString(),
              QStringLiteral("库存不限"));
    EXPECT_EQ(indexOf(5).data(CatalogModel::StockTextRole).toString(), QStringLiteral("缺货"));
    EXPECT_TRUE(indexOf(5).data(CatalogModel::OutOfStockRole).toBool());
    EXPECT_EQ(service.requests("GET", kProducts).size(), reads);
    // The held catalogue itself changed: a pane made later shows the same figures.
    for (const MallProduct& product : scope->catalogProvider().state().value()->products) {
        if (product.id == 1) {
            // The provider's held catalogue carries the lowered figure.
            EXPECT_EQ(product.stock, 9.0);
        }
    }
}

TEST_F(CatalogPaneTest, AScanDuringAReloadIsAddedOnceTheCatalogueIsBack) {
    showLoaded();
    Reply slow = Reply::envelope(products(service.baseUrl()));
    // A 200 ms delay keeps the reload in progress while the scan is made.
    slow.delay = std::chrono::milliseconds(200);
    service.on("GET", kProducts, slow);
    scope->catalogProvider().invalidate();
    ASSERT_TRUE(waitUntil([&] { return pane->status() == AsyncStatus::loading; }));
    EXPECT_TRUE(pane->searchField()->hasFocus());
    scan(QStringLiteral("6901234567890"));
    // Nothing is added while the catalogue is loading.
    EXPECT_TRUE(cart().lines.empty());
    ASSERT_TRUE(loaded());
    // Once the list is back, the code held from the scan is added and the field clears.
    EXPECT_EQ(quantityOf(1), 1);
    EXPECT_EQ(cart().lines.size(), 1u);
    EXPECT_TRUE(pane->searchField()->text().isEmpty());

    // A reload that fails keeps the code in the field and adds nothing later.
    service.on("GET", kProducts, Reply::json({{"code", 500}, {"msg", "维护中"}}));
    scope->catalogProvider().invalidate();
    // This scan is made while the failing reload runs.
    scan(QStringLiteral("6901234567890"));
    ASSERT_TRUE(waitUntil([&] { return pane->status() == AsyncStatus::failed; }));
    service.on("GET", kProducts, Reply::envelope(products(service.baseUrl())));
    scope->catalogProvider().invalidate();
    ASSERT_TRUE(loaded());
    // After the failure and a later good load, the quantity is still 1: the held code was not
    // added, though it stays in the field.
    EXPECT_EQ(quantityOf(1), 1);
    EXPECT_EQ(pane->searchField()->text(), QStringLiteral("6901234567890"));
}

TEST_F(CatalogPaneTest, Screenshot) {
    show(1000, 620);
    ASSERT_TRUE(loaded());
    Member member;
    member.isActiveMember = true;
    // A member is attached so the screenshot shows member prices.
    scope->cartNotifier().attachMember(member);
    ImageCache& images = ImageCache::of(*scope);
    const QString apple = QString::fromStdString(service.baseUrl() + "/img/apple.png");
    ASSERT_TRUE(waitUntil([&] { return images.state(apple) == ImageCache::State::loaded; }));
    pane->selectCategory(std::nullopt);
    // Hovering product 2 shows a lifted card; the wait that follows lets the lift run before the
    // picture is taken.
    QTest::mouseMove(pane->gridView()->viewport(),
                     pane->gridView()->visualRect(indexOf(2)).center());
    QTest::qWait(200);
    testsupport::saveScreenshot(window.get(), QStringLiteral("catalog"));
}

}  // namespace
