#include "app/window_fit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace {

TEST(WindowFitTest, aSmallScreenGetsItsWholeFreeAreaFrameIncludedALargeOneTheCentredPreferredSize) {
    const QSize preferred(1280, 800);
    const struct {
        const char* name;
        QMargins frame;
        QRect available;
        QRect expected;
    } cases[] = {
        // A bare X server: no frame, no panel.
        {"1366x768 bare", {}, {0, 0, 1366, 768}, {0, 0, 1366, 768}},
        {"1024x768 bare", {}, {0, 0, 1024, 768}, {0, 0, 1024, 768}},
        // A desktop with a 30 px top panel and a 4 px frame with a 24 px title bar.
        {"1366x768 panel", {4, 24, 4, 4}, {0, 30, 1366, 738}, {4, 54, 1358, 710}},
        // Just too high once the title bar counts.
        {"1920x820 framed", {4, 24, 4, 4}, {0, 0, 1920, 820}, {4, 24, 1912, 792}},
        // Large enough: centred at the preferred size, frame and all.
        {"1920x1080 bare", {}, {0, 0, 1920, 1080}, {320, 140, 1280, 800}},
        {"1920x1080 framed", {4, 24, 4, 4}, {0, 0, 1920, 1080}, {320, 150, 1280, 800}},
        // A second screen to the right.
        {"second screen", {}, {1920, 0, 1920, 1080}, {2240, 140, 1280, 800}},
        {"exactly the size", {}, {0, 0, 1280, 800}, {0, 0, 1280, 800}},
    };
    for (const auto& c : cases) {
        const QRect placed = WindowFit::placement(preferred, c.frame, c.available);
        EXPECT_EQ(placed, c.expected) << c.name;
        EXPECT_TRUE(c.available.contains(placed.marginsAdded(c.frame))) << c.name;
        EXPECT_EQ(WindowFit::needsWholeScreen(preferred, c.frame, c.available),
                  placed.size() != preferred)
            << c.name;
    }
}

// The offscreen platform's screen is fixed per process, so each screen size runs the real
// terminal window in a child process of its own (tests/helpers/window_fit_child_main.cpp).
nlohmann::json openOnScreen(int width, int height) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(nlohmann::json{{"screens",
                               {{{"name", "counter"},
                                 {"x", 0},
                                 {"y", 0},
                                 {"width", width},
                                 {"height", height},
                                 {"logicalDpi", 96}}}}}
                   .dump()
                   .c_str());
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(MALLPOS_WINDOW_FIT_CHILD), {});
    EXPECT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    return nlohmann::json::parse(out.constData(), out.constData() + out.size(), nullptr, false);
}

QRect rectOf(const nlohmann::json& value) {
    return QRect(value.at(0).get<int>(), value.at(1).get<int>(), value.at(2).get<int>(),
                 value.at(3).get<int>());
}

TEST(WindowFitTest, theCheckoutButtonOfTheWholeWindowIsOnScreenAt1366x768And1024x768) {
    for (const QSize screen : {QSize(1366, 768), QSize(1024, 768)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString());
        const nlohmann::json shown = openOnScreen(screen.width(), screen.height());
        ASSERT_TRUE(shown.is_object()) << shown.dump();
        const QRect available = rectOf(shown["available"]);
        EXPECT_EQ(available, QRect(QPoint(0, 0), screen));
        EXPECT_TRUE(available.contains(rectOf(shown["frame"]))) << shown.dump();
        EXPECT_TRUE(available.contains(rectOf(shown["button"]))) << shown.dump();
        EXPECT_TRUE(shown["buttonText"].get<std::string>().starts_with("结算")) << shown.dump();
        // Nothing in the window asks for more than the smallest counter screen.
        for (const char* key : {"minimum", "minimumSize"}) {
            EXPECT_LE(shown[key][0].get<int>(), 1024) << key << shown.dump();
            EXPECT_LE(shown[key][1].get<int>(), 768) << key << shown.dump();
        }
    }
}

}  // namespace
