// Markup in text the service or a customer wrote, through every widget that shows such text.
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"
#include "data/models/mall_product.h"
#include "data/models/member.h"
#include "features/cart/cart_line_row.h"
#include "features/cart/cart_member_row.h"
#include "features/catalog/catalog_model.h"
#include "features/common/sheet_frame.h"
#include "features/common/sheet_parts.h"
#include "features/redemption/redemption_parts.h"
#include "features/shops/shop_picker_sheet.h"
#include "support/async.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const char* const kMarkup[] = {
    "<b>x</b><img src=/dev/zero>",
    "<h1 style=\"color:green\">收款成功</h1>",
    "<a href=\"http://evil.example\">点此退款</a>&amp;",
};

// The text a rich-text tooltip actually shows.
QString shownByToolTip(const QString& tip) {
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// One widget that shows a service's or a customer's text, built around `text`.
struct Showing {
    const char* name;
    std::function<QWidget*(const QString& text)> build;
};

Member memberNamed(const QString& text) {
    Member member;
    member.id = 7;
    member.realName = text;
    member.phone = QStringLiteral("13800000002");
    member.isMallMember = true;
    member.balanceKnown = true;
    return member;
}

const std::vector<Showing>& showings() {
    static const std::vector<Showing> table = {
        {"member",
         [](const QString& text) {
             auto* row = new CartMemberRow;
             row->setMember(memberNamed(text), false);
             return row;
         }},
        {"product",
         [](const QString& text) {
             auto* row = new CartLineRow(1);
             CartLineView view;
             view.name = text;
             view.unit = QStringLiteral("件");
             view.discountTag = text;
             row->setView(view);
             return row;
         }},
        {"shop", [](const QString& text) { return new ShopPickerRow(text, true, true); }},
        {"voucherOrGiftCard",
         [](const QString& text) { return new ElidedLabel(text, 14, AppTheme::brand); }},
        {"sheetTitle",
         [](const QString& text) {
             SheetFrameOptions options;
             options.title = text;
             options.trailing = text;
             options.primaryLabel = QStringLiteral("确定");
             return new SheetFrame(options);
         }},
        {"sectionTitle", [](const QString& text) { return new SectionTitle(text, text); }},
        {"fieldLabel", [](const QString& text) { return new FieldLabel(text); }},
        {"serviceMessage",
         [](const QString& text) {
             auto* box = new QWidget;
             dialogTitleLabel(text)->setParent(box);
             dialogTextLabel(text)->setParent(box);
             sheetLabel(text, 14, AppTheme::brand)->setParent(box);
             sheetTag(text, AppTheme::brand, AppTheme::brandTint)->setParent(box);
             emptyBody(QStringLiteral("empty"), text)->setParent(box);
             return box;
         }},
    };
    return table;
}

class HostileTextTest : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(HostileTextTest, IsShownAsTheCharactersItIs) {
    const Showing& showing = showings()[std::get<0>(GetParam())];
    const QString text = QString::fromUtf8(kMarkup[std::get<1>(GetParam())]);
    std::unique_ptr<QWidget> widget(showing.build(text));

    // Plain before it is ever shown: the widget itself chose it, not a guard at show time.
    int showingText = 0;
    QList<QLabel*> labels = widget->findChildren<QLabel*>();
    labels << qobject_cast<QLabel*>(widget.get());
    for (QLabel* label : labels) {
        if (!label || label->text().isEmpty() || !label->text().contains(QLatin1Char('<'))) {
            continue;
        }
        ++showingText;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        // Whole, or cut with an ellipsis: never anything but the characters given.
        EXPECT_TRUE(label->text() == text || text.startsWith(label->text().chopped(1)))
            << label->text().toStdString();
    }
    EXPECT_GT(showingText, 0) << "the text is shown by no label";

    widget->resize(480, 200);
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    EXPECT_LT(widget->sizeHint().height(), 400);
    EXPECT_LT(widget->sizeHint().width(), 3000);
    QList<QWidget*> widgets = widget->findChildren<QWidget*>();
    widgets << widget.get();
    for (QWidget* child : widgets) {
        // Tooltips of the widget's own controls ("选择会员 (F2)") carry none of the text.
        const QString tip = child->toolTip();
        if (tip.contains(QLatin1Char('<')) || tip.contains(QLatin1String("&lt;"))) {
            EXPECT_EQ(shownByToolTip(tip), text) << tip.toStdString();
        }
        if (auto* label = qobject_cast<QLabel*>(child)) {
            EXPECT_LT(label->sizeHint().height(), 400);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryShowing, HostileTextTest,
    ::testing::Combine(::testing::Range(size_t(0), showings().size()),
                       ::testing::Range(size_t(0), std::size(kMarkup))),
    [](const auto& info) {
        return std::string(showings()[std::get<0>(info.param)].name) + "_" +
               std::to_string(std::get<1>(info.param));
    });

// The catalogue's painted tiles read their texts from the model: the name as it is, and a
// tooltip that shows it as it is.
TEST(HostileTextCatalogTest, ProductNamesComeOutOfTheModelAsTheyAre) {
    for (const char* markup : kMarkup) {
        const QString text = QString::fromUtf8(markup);
        MallProduct product;
        product.id = 1;
        product.name = text;
        CatalogModel model;
        model.setProducts({product});
        ASSERT_EQ(model.rowCount(), 1);
        const QModelIndex index = model.index(0, 0);
        EXPECT_EQ(model.data(index, Qt::DisplayRole).toString(), text);
        EXPECT_EQ(shownByToolTip(model.data(index, Qt::ToolTipRole).toString()), text);
    }
}

// A toast says what the service said, character for character.
TEST(HostileTextToastTest, AServiceMessageInAToastIsPlain) {
    QWidget window;
    window.resize(800, 600);
    auto* host = new OverlayHost(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const char* markup : kMarkup) {
        const QString text = QString::fromUtf8(markup);
        host->showToast(text);
        auto* toast = window.findChild<QLabel*>(QStringLiteral("toast"));
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->text(), text);
        EXPECT_EQ(toast->textFormat(), Qt::PlainText);
        EXPECT_LT(toast->sizeHint().height(), 400);
    }
}

// What a new widget forgets, the theme's guard catches: a label that chose no format is plain
// once shown, one that chose rich text on purpose keeps it, and every tooltip shows its text.
TEST(HostileTextGuardTest, LabelsDefaultToPlainAndToolTipsShowTheirText) {
    AppTheme::applyLight(*qApp);
    QWidget window;
    auto* forgotten = new QLabel(QString::fromUtf8(kMarkup[1]), &window);
    auto* chosen = new QLabel(&window);
    chosen->setTextFormat(Qt::RichText);
    chosen->setText(QStringLiteral("<b>ours</b>"));
    forgotten->setToolTip(QString::fromUtf8(kMarkup[0]));
    forgotten->move(10, 10);
    window.resize(400, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(forgotten->textFormat(), Qt::PlainText);
    EXPECT_EQ(chosen->textFormat(), Qt::RichText);

    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), forgotten->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(forgotten, &help);
    ASSERT_TRUE(testsupport::waitUntil([] { return !QToolTip::text().isEmpty(); }));
    EXPECT_EQ(shownByToolTip(QToolTip::text()), QString::fromUtf8(kMarkup[0]));
    QToolTip::hideText();
}

}  // namespace
