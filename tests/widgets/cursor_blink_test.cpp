/*
 * Checks CursorBlinkLimit. While it is installed, the application's cursor flash time drops to
 * zero once no key has come for the limit, so a focused, idle QLineEdit stops repainting. A key
 * brings back the platform's flash time and the blinking, and destroying the limit brings it back
 * for good. The fixture records the platform's flash time and shows a window with one focused line
 * edit. PaintCounter counts that field's paint events through an event filter.
 */
#include "app/cursor_blink.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

using testsupport::waitUntil;

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returns false, so every event, paints included, still reaches the widget; the filter only
    // counts.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

class CursorBlinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        _platformFlash = QGuiApplication::styleHints()->cursorFlashTime();
        // The tests tell a stopped blink from a running one by a flash time of zero, so a platform
        // that already reports zero could not be told apart from an active limit.
        ASSERT_GT(_platformFlash, 0) << "the platform does not blink at all";
        _window.resize(300, 80);
        auto* layout = new QVBoxLayout(&_window);
        _field = new QLineEdit(&_window);
        layout->addWidget(_field);
        _window.show();
        // The field can only take focus once its window is active, and the wait below lets that
        // settle.
        QApplication::setActiveWindow(&_window);
        _field->setFocus();
        ASSERT_TRUE(waitUntil([&] { return _field->hasFocus(); }));
    }

    int _platformFlash = 0;
    QWidget _window;
    QLineEdit* _field = nullptr;
};

TEST_F(CursorBlinkTest, AnIdleFieldStopsRepaintingAndTheNextKeyBringsTheBlinkBack) {
    PaintCounter counter(_field);
    // Blinking before the limit: the field repaints by itself.
    ASSERT_TRUE(waitUntil([&] { return counter.paints >= 2; }, std::chrono::seconds(5)));

    // Longer than two blink periods, so that the blink after a key can be seen.
    auto limit = std::unique_ptr<CursorBlinkLimit>(
        CursorBlinkLimit::install(std::chrono::milliseconds(1200)));
    // Waits for the limit to take hold; the short wait after it lets any paint queued before the
    // switch land before the count is reset.
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::styleHints()->cursorFlashTime() == 0; }));
    QTest::qWait(50);
    counter.paints = 0;
    QTest::qWait(1500);  // three blink periods
    EXPECT_EQ(counter.paints, 0) << "the idle field still repaints";

    QTest::keyClick(_field, Qt::Key_A);
    // Checked right after the key, with no wait: the test expects the flash time back within the
    // key's own handling.
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), _platformFlash);
    EXPECT_EQ(_field->text(), QStringLiteral("a"));
    QTest::qWait(50);
    counter.paints = 0;
    EXPECT_TRUE(waitUntil([&] { return counter.paints >= 2; }, std::chrono::seconds(5)))
        << "the cursor did not blink again after a key (" << counter.paints << " paints)";

    // Quiet again after the limit, and gone with the limit.
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::styleHints()->cursorFlashTime() == 0; }));
    // Destroying the limit restores the platform's flash time even while the field is idle.
    limit.reset();
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), _platformFlash);
}

// Keys keep coming faster than the limit: the blinking never stops meanwhile.
TEST_F(CursorBlinkTest, SteadyTypingKeepsTheBlink) {
    auto limit = std::unique_ptr<CursorBlinkLimit>(
        CursorBlinkLimit::install(std::chrono::milliseconds(300)));
    // Eight keys 100 ms apart last about 800 ms, well past the 300 ms limit, yet each gap is
    // shorter than the limit, so every check must find blinking on.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(_field, Qt::Key_1);
        EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), _platformFlash) << i;
        QTest::qWait(100);
    }
    // After the last key nothing more comes, so the limit lapses and the flash time drops to zero.
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::styleHints()->cursorFlashTime() == 0; }));
}

}  // namespace
