#pragma once

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSize>
#include <QTest>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>

namespace testsupport {

// Lets a sheet's or page's show call (already running) go on by itself: `result` receives
// what it gives and `finished`, when given, turns true once it has.
template <typename T, typename Result>
void keepAwaiting(QCoro::Task<T>&& task, Result& result, bool* finished = nullptr) {
    [](QCoro::Task<T> running, Result* out, bool* done) -> QCoro::Task<> {
        *out = co_await std::move(running);
        if (done) {
            *done = true;
        }
    }(std::move(task), &result, finished);
}

inline void keepAwaiting(QCoro::Task<>&& task, bool* finished) {
    [](QCoro::Task<> running, bool* done) -> QCoro::Task<> {
        co_await std::move(running);
        *done = true;
    }(std::move(task), finished);
}

// A themed window on screen with the overlay host the program's root window carries,
// for sheets and pages presented over it.
class SheetHostTest : public ::testing::Test {
protected:
    explicit SheetHostTest(QSize windowSize = QSize(1000, 760)) : _windowSize(windowSize) {}

    void SetUp() override {
        AppTheme::applyLight(*qApp);
        window = std::make_unique<QWidget>();
        window->resize(_windowSize);
        host = new OverlayHost(window.get());
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The window goes before the fixture's other members: closing it wakes the caller of a
    // sheet still open while everything that caller touches is still there.
    void TearDown() override { window.reset(); }

    template <typename Content = QWidget>
    Content* topContent() const {
        return qobject_cast<Content*>(host->topContent());
    }

    std::unique_ptr<QWidget> window;
    OverlayHost* host = nullptr;

private:
    QSize _windowSize;
};

}  // namespace testsupport
