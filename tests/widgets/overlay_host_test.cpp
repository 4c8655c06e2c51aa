/*
 * Exercises the overlay host: present returns a coroutine task that yields the value given to
 * OverlayHost::finish, or no value when the overlay is dismissed or the window goes away.
 * presentPanel starts that task in a detached lambda coroutine that writes into the fixture's done
 * and result fields. The tests drive the panel with clicks and keys, then poll those fields.
 * Further tests cover where a sheet sits, dismissal by backdrop and Escape, toasts, and the
 * confirm dialog built on the host.
 */
#include "core/navigation/overlay_host.h"
#include "features/common/confirm_dialog.h"
#include "support/async.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

class OverlayHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        // The host is a child of the window, so destroying the window destroys it.
        host = new OverlayHost(window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Starts presenting a small panel and records how it ended.
    QWidget* presentPanel(OverlayOptions options) {
        auto* panel = new QWidget;
        auto* layout = new QVBoxLayout(panel);
        auto* ok = new QPushButton(QStringLiteral("好"));
        ok->setObjectName(QStringLiteral("ok"));
        layout->addWidget(new QLabel(QStringLiteral("内容")));
        layout->addWidget(ok);
        // The result is a QString wrapped in std::any, which the tests cast back.
        QObject::connect(ok, &QPushButton::clicked, panel,
                         [panel] { OverlayHost::finish(panel, QStringLiteral("选好了")); });
        // The coroutine takes its inputs as parameters rather than captures, since parameters are
        // copied into the coroutine frame and outlive the temporary lambda; it reports through
        // pointers into the fixture.
        [](OverlayHost* h, QWidget* content, OverlayOptions o, bool* done,
           std::optional<std::any>* out) -> QCoro::Task<> {
            *out = co_await h->present(content, o);
            *done = true;
        }(host, panel, options, &done, &result);
        return panel;
    }

    void clickBackdrop() {
        // The content sits two levels below the full-window layer that takes backdrop clicks; the
        // click lands near its top-left corner, away from the content.
        QWidget* layer = host->topContent()->parentWidget()->parentWidget();
        QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5));
    }

    std::unique_ptr<QWidget> window;
    OverlayHost* host = nullptr;
    bool done = false;
    std::optional<std::any> result;
};

TEST_F(OverlayHostTest, finishingGivesTheValueToTheAwaitingCode) {
    QWidget* panel = presentPanel({});
    EXPECT_EQ(host->overlayCount(), 1);
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::any_cast<QString>(*result), QStringLiteral("选好了"));
    EXPECT_TRUE(waitUntil([&] { return host->overlayCount() == 0 && host->isHidden(); }));
}

TEST_F(OverlayHostTest, backdropAndEscapeDismissOnlyWhenAllowed) {
    for (bool dismissible : {true, false}) {
        done = false;
        result.reset();
        // Options are the kind, whether dismissal is allowed, and the sheet height, which
        // sheetRestsOnTheBottomEdge reads back as 300.
        QWidget* panel = presentPanel({OverlayKind::Sheet, dismissible, 300});
        clickBackdrop();
        // Escape goes to the panel's button; when dismissal is allowed, this or the backdrop click
        // ends the wait with no value.
        QTest::keyClick(panel->findChild<QPushButton*>(QStringLiteral("ok")), Qt::Key_Escape);
        QTest::qWait(20);
        EXPECT_EQ(done, dismissible);
        EXPECT_FALSE(result.has_value());
        if (!dismissible) {
            // Such a sheet closes only through its own buttons.
            QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return done; }));
            EXPECT_TRUE(result.has_value());
        }
    }
}

TEST_F(OverlayHostTest, sheetRestsOnTheBottomEdge) {
    QWidget* panel = presentPanel({OverlayKind::Sheet, true, 300});
    const QRect onWindow(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
    // QRect::bottom is the last pixel row, hence the window height minus one.
    EXPECT_EQ(onWindow.bottom(), window->height() - 1);
    EXPECT_EQ(onWindow.height(), 300);
}

TEST_F(OverlayHostTest, closingTheWindowEndsTheWait) {
    presentPanel({});
    // Destroying the window must end the pending wait at once, with no value.
    window.reset();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result.has_value());
}

TEST_F(OverlayHostTest, aToastReplacesTheOneOnShow) {
    host->showToast(QStringLiteral("第一条"));
    // The second toast replaces the first and clears itself after its 100 ms.
    host->showToast(QStringLiteral("第二条"), std::chrono::milliseconds(100));
    EXPECT_EQ(host->toastText(), QStringLiteral("第二条"));
    EXPECT_EQ(window->findChildren<QLabel*>(QStringLiteral("toast")).size(), 1);
    EXPECT_TRUE(waitUntil([&] { return host->toastText().isEmpty(); }));
}

TEST_F(OverlayHostTest, confirmationIsTrueOnlyForItsConfirmingButton) {
    struct Case {
        const char* action;
        bool answer;
    };
    // "outside" clicks the backdrop; only the confirm button may give true.
    for (const Case c : {Case{"confirm", true}, Case{"cancel", false}, Case{"outside", false}}) {
        std::optional<bool> answer;
        [](QWidget* context, std::optional<bool>* out) -> QCoro::Task<> {
            *out = co_await showConfirmDialog(context, QStringLiteral("退出登录"),
                                              QStringLiteral("确认退出当前收银账号？"),
                                              QStringLiteral("退出"));
        }(window.get(), &answer);
        ASSERT_EQ(host->overlayCount(), 1);
        QWidget* dialog = host->topContent();
        const QString action = QLatin1String(c.action);
        if (action == QLatin1String("confirm")) {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                              Qt::LeftButton);
        } else if (action == QLatin1String("cancel")) {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                              Qt::LeftButton);
        } else {
            clickBackdrop();
        }
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); })) << c.action;
        EXPECT_EQ(*answer, c.answer) << c.action;
        ASSERT_TRUE(waitUntil([&] { return host->overlayCount() == 0; }));
    }
}

}  // namespace
