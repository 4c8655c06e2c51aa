/*
 * Tests the camera scan page: the size and place of its scan window and overlay, how pictures and
 * detected texts become an accepted payment code or a hint, and how the page behaves over a
 * window. Test pictures are made by writing a barcode with ZXing and painting it onto a grey image
 * at a chosen centre. The camera is left closed, so only the pictures fed in reach the decoder.
 * Decoding runs asynchronously, so each check first waits on the page's frame counter or on the
 * accepted signal spy. The last group awaits the page's coroutine through the test helpers and
 * checks what the caller gets when the page accepts a code, is closed, or loses its window.
 */
#include "features/checkout/camera_scan_page.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/sheet_host.h"

#include <QCameraDevice>
#include <QLabel>
#include <QMediaDevices>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// Eighteen digits lies inside the 16 to 24 digit range that the detection cases below accept.
const QString kPaymentCode = QStringLiteral("134567890123456789");  // 18 digits
const QString kHint = QStringLiteral("扫到的不是付款码，请对准顾客微信「收付款」页上方的条形码");

// A barcode as ZXing writes it, black on white.
QImage barcode(const QString& text, ZXing::BarcodeFormat format, int width, int height) {
    // A margin of 8 keeps white space around the bars; the matrix can come out a different size
    // from the one asked for, so the image below takes the matrix's own size.
    const ZXing::BitMatrix bits =
        ZXing::MultiFormatWriter(format).setMargin(8).encode(text.toStdString(), width, height);
    const auto pixels = ZXing::ToMatrix<uint8_t>(bits);
    QImage image(pixels.width(), pixels.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < pixels.height(); ++y) {
        // QImage pads each scan line to a four-byte boundary, so rows are copied one at a time
        // rather than as one block: a 380-wide row has no padding, but a 381-wide one has three
        // padding bytes.
        std::copy_n(pixels.data() + y * pixels.width(), pixels.width(), image.scanLine(y));
    }
    return image;
}

// A camera picture of `size`, grey like a room, with `code` centred at `centre`.
QImage picture(QSize size, const QImage& code, QPointF centre) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(90, 90, 90));
    QPainter painter(&image);
    // Halving with 2.0 keeps the half pixel for odd sizes, so the code's centre falls exactly on
    // the given centre.
    painter.drawImage(QPointF(centre.x() - code.width() / 2.0, centre.y() - code.height() / 2.0),
                      code);
    return image;
}

// Code 128 at 110 pixels high; the default width of 380 fits inside the 420-wide window of a 1024
// × 768 page.
QImage code128(const QString& text, int width = 380) {
    return barcode(text, ZXing::BarcodeFormat::Code128, width, 110);
}

}  // namespace

// --- geometry ------------------------------------------------------------------------------

struct WindowCase {
    // The page size in pixels, paired with the window expected for it, which is compared to within
    // 1e-6.
    QSizeF page;
    QRectF window;
};

class ScanWindowRectTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ScanWindowRectTest, SizeAndPlace) {
    const WindowCase& c = GetParam();
    // _windowRect is called without an object and takes only the page size, so it is checked with
    // no widget.
    const QRectF window = CameraScanPage::_windowRect(c.page);
    EXPECT_NEAR(window.left(), c.window.left(), 1e-6);
    EXPECT_NEAR(window.top(), c.window.top(), 1e-6);
    EXPECT_NEAR(window.width(), c.window.width(), 1e-6);
    EXPECT_NEAR(window.height(), c.window.height(), 1e-6);
}

// In every case the window's centre is at 45 % of the page height (345.6 of 768, 315 of 700, 270
// of 600), and its height is its width over 3.1. The width is 78 % of the page up to 520 wide
// (405.6 there), but 420 at 521 wide, centred at (521 − 420) / 2 = 50.5.
INSTANTIATE_TEST_SUITE_P(Pages, ScanWindowRectTest,
                         ::testing::Values(
                             // 420 × 135.48… centred at (512, 345.6)
                             WindowCase{{1024, 768}, {302, 345.6 - 420 / 6.2, 420, 420 / 3.1}},
                             // narrow pages take 78 % of the width
                             WindowCase{{400, 700}, {44, 315 - 312 / 6.2, 312, 312 / 3.1}},
                             WindowCase{{520, 600}, {57.2, 270 - 405.6 / 6.2, 405.6, 405.6 / 3.1}},
                             WindowCase{{521, 600}, {50.5, 270 - 420 / 6.2, 420, 420 / 3.1}}));

TEST(ScanWindowPainterTest, CornerMarksSitOnTheSquareCorners) {
    const QRectF window(100, 200, 400, 130);
    const auto marks = ScanWindowPainter(window).cornerMarks();
    // Eight strokes of 22 pixels, two per corner, each touching its corner point. The top-left
    // pair runs up the left edge to (100, 200), then right from it; the corners come in the order
    // top-left, top-right, bottom-left, bottom-right.
    const std::array<QLineF, 8> expected = {QLineF(100, 222, 100, 200), QLineF(100, 200, 122, 200),
                                            QLineF(478, 200, 500, 200), QLineF(500, 200, 500, 222),
                                            QLineF(100, 308, 100, 330), QLineF(100, 330, 122, 330),
                                            QLineF(478, 330, 500, 330), QLineF(500, 330, 500, 308)};
    // QLineF equality compares both end points, so the direction and order of the strokes matter
    // as well as where they lie.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(marks[i], expected[i]) << "stroke " << i;
    }
}

TEST(ScanWindowPainterTest, DimsOnlyOutsideTheRoundedWindow) {
    const QSize page(600, 500);
    const QRectF window(100, 200, 400, 130);
    const ScanWindowPainter overlay(window);
    // The dim path covers the page minus the rounded window.
    const QPainterPath dim = overlay.dimPath(QSizeF(page));
    EXPECT_TRUE(dim.contains(QPointF(10, 10)));
    EXPECT_FALSE(dim.contains(window.center()));
    // The rounded corner leaves the square corner's tip dimmed.
    EXPECT_TRUE(dim.contains(QPointF(101, 201)));
    // The outline's bounds equal the window, so the rounding stays inside it.
    EXPECT_EQ(overlay.outlinePath().boundingRect(), window);

    QImage image(page, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    overlay.paint(painter, QSizeF(page));
    painter.end();
    // The dimmed area's alpha is 255 × 0.62 = 158.1, rounded to 158, painted over a transparent
    // image.
    EXPECT_EQ(image.pixelColor(20, 20).alpha(), qRound(255 * 0.62));
    // (300, 265) is the window's centre, which is left fully transparent.
    EXPECT_EQ(image.pixelColor(300, 265).alpha(), 0);
    // Halfway along the top-left horizontal mark, on the window's edge.
    const QColor mark = image.pixelColor(111, 200);
    // Alpha is masked off, so only the mark's colour is compared.
    EXPECT_EQ(mark.rgb() & 0xffffff, 0x14b8a6u);
}

// --- decoding ------------------------------------------------------------------------------

class CameraScanPageTest : public testsupport::SheetHostTest {
protected:
    // The host window is 1024 × 768, the size windowCentre assumes.
    CameraScanPageTest() : SheetHostTest(QSize(1024, 768)) {}

    void openPage(CameraScanOptions options = {}) {
        // With the camera never opened, only pictures given to handleFrame and texts given to
        // _onDetect reach the page. The spy is made right after the page, so it records every
        // accepted signal from then on.
        options.openCamera = false;
        page = new CameraScanPage(options, window.get());
        page->setGeometry(window->rect());
        page->show();
        accepted = std::make_unique<QSignalSpy>(page, &CameraScanPage::accepted);
    }

    // Feeds one picture and waits until the decoder has looked at it.
    void feed(const QImage& image) {
        const int before = page->decodedFrames();
        page->handleFrame(image);
        // A rise in the decoded frame count is the only sign that this picture was looked at;
        // without the wait, later assertions could run before decoding ends.
        ASSERT_TRUE(waitUntil([&] { return page->decodedFrames() > before; }));
    }

    // This must match the host size set in the constructor, or the test pictures would place codes
    // away from the window.
    QPointF windowCentre() const { return CameraScanPage::_windowRect(QSizeF(1024, 768)).center(); }

    // The page is a child of the host window, which owns it, so it is not deleted here.
    CameraScanPage* page = nullptr;
    std::unique_ptr<QSignalSpy> accepted;
};

TEST_F(CameraScanPageTest, PaymentCodeInsideTheWindowIsAcceptedOnce) {
    openPage();
    const QImage frame = picture(QSize(1024, 768), code128(kPaymentCode), windowCentre());
    feed(frame);
    ASSERT_TRUE(waitUntil([&] { return accepted->count() > 0; }));
    EXPECT_EQ(accepted->at(0).at(0).toString(), kPaymentCode);
    EXPECT_TRUE(page->isHandled());
    EXPECT_TRUE(page->hint().isEmpty());

    // Further pictures and detections change nothing: exactly one code goes back.
    page->handleFrame(frame);
    // A second, different valid code after acceptance must not emit again.
    page->_onDetect({QStringLiteral("998877665544332211")});
    // Gives any queued decoding or signal time to arrive before counting.
    QTest::qWait(50);
    EXPECT_EQ(accepted->count(), 1);
}

TEST_F(CameraScanPageTest, CodeOutsideTheWindowIsNotRead) {
    openPage();
    const QImage code = code128(kPaymentCode);
    // Wholly above the window, but well inside the picture.
    feed(picture(QSize(1024, 768), code, QPointF(512, 130)));
    // The picture above puts the code from 75 to 185 pixels high and this one from 585 to 695. The
    // window ends near 413 (345.6 + 67.7), so neither code is decoded and no hint shows.
    feed(picture(QSize(1024, 768), code, QPointF(512, 640)));
    EXPECT_EQ(accepted->count(), 0);
    EXPECT_FALSE(page->isHandled());
    EXPECT_TRUE(page->hint().isEmpty());
}

TEST_F(CameraScanPageTest, LargerCameraPictureIsMappedOntoTheWindow) {
    openPage();
    // A picture twice the page's size covers it at half scale: the window is at twice the
    // coordinates, and the code is drawn twice as large.
    const QImage frame = picture(QSize(2048, 1536), code128(kPaymentCode, 760), windowCentre() * 2);
    feed(frame);
    ASSERT_TRUE(waitUntil([&] { return accepted->count() > 0; }));
    EXPECT_EQ(accepted->at(0).at(0).toString(), kPaymentCode);
}

TEST_F(CameraScanPageTest, WideCameraPictureIsCroppedLikeItIsShown) {
    openPage();
    // 1280 × 720 covers 1024 × 768 at 16/15 scale, cut at the sides.
    const QSize frameSize(1280, 720);
    // Covering takes the larger of 1024 / 1280 = 0.8 and 768 / 720 = 16/15, so the shown picture
    // is 1365.3 wide and starts 170.7 left of the page.
    const QRectF shown = CameraScanPage::pictureRect(QSizeF(frameSize), QSizeF(1024, 768));
    EXPECT_NEAR(shown.height(), 768, 1e-6);
    EXPECT_NEAR(shown.left(), (1024 - 1280 * 16.0 / 15.0) / 2, 1e-6);
    // Mapping the window centre back into frame pixels undoes that: subtract the shown origin,
    // then scale by 15/16.
    const QPointF centre = (windowCentre() - shown.topLeft()) * (15.0 / 16.0);
    const QRect crop = CameraScanPage::frameCrop(frameSize, QSizeF(1024, 768));
    EXPECT_TRUE(crop.contains(centre.toPoint()));
    // The crop is an integer rectangle, so 393.75 is matched to within 1.5.
    EXPECT_NEAR(crop.width(), 420 * 15.0 / 16.0, 1.5);

    // A code 360 wide fits inside the crop, which is about 393 wide.
    feed(picture(frameSize, code128(kPaymentCode, 360), centre));
    ASSERT_TRUE(waitUntil([&] { return accepted->count() > 0; }));
    EXPECT_EQ(accepted->at(0).at(0).toString(), kPaymentCode);
}

TEST_F(CameraScanPageTest, OtherCodesShowTheHintAtMostOnceAWhile) {
    openPage();
    const QImage product =
        barcode(QStringLiteral("6901234567892"), ZXing::BarcodeFormat::EAN13, 300, 110);
    feed(picture(QSize(1024, 768), product, windowCentre()));
    EXPECT_EQ(page->hint(), kHint);
    auto* hintBox = page->findChild<QLabel*>(QStringLiteral("cameraHint"));
    ASSERT_NE(hintBox, nullptr);
    EXPECT_TRUE(hintBox->isVisible());
    EXPECT_EQ(hintBox->text(), kHint);
    testsupport::saveScreenshot(window.get(), QStringLiteral("camera_scan_hint"));
    // A zero time point would mean no hint had been shown.
    const auto firstShown = page->lastHintAt();
    EXPECT_NE(firstShown, std::chrono::steady_clock::time_point{});

    // A QR code with a link a moment later: still the first hint.
    const QImage link =
        barcode(QStringLiteral("https://example.com/p/1"), ZXing::BarcodeFormat::QRCode, 120, 120);
    feed(picture(QSize(1024, 768), link, windowCentre()));
    // Within the default interval, a second stray code leaves the hint's time as it was.
    EXPECT_EQ(page->lastHintAt(), firstShown);
    EXPECT_EQ(accepted->count(), 0);
    EXPECT_FALSE(page->isHandled());
}

TEST_F(CameraScanPageTest, HintGoesAwayAfterItsTime) {
    CameraScanOptions options;
    // A short interval keeps the waits in this test brief.
    options.hintInterval = std::chrono::milliseconds(60);
    openPage(options);
    page->_onDetect({QStringLiteral("ABC")});
    EXPECT_EQ(page->hint(), kHint);
    ASSERT_TRUE(waitUntil([&] { return page->hint().isEmpty(); }));
    EXPECT_FALSE(page->findChild<QLabel*>(QStringLiteral("cameraHint"))->isVisible());
    // Once its time is over, another stray code shows it again.
    const auto first = page->lastHintAt();
    // Waits out the whole interval, counted from the first showing, before the next stray code.
    ASSERT_TRUE(waitUntil(
        [&] { return std::chrono::steady_clock::now() - first >= options.hintInterval; }));
    page->_onDetect({QStringLiteral("ABC")});
    EXPECT_EQ(page->hint(), kHint);
    EXPECT_GT(page->lastHintAt(), first);
}

struct DetectCase {
    const char* name;
    QStringList texts;
    std::optional<QString> accepted;
    bool hint;
};

class CameraDetectTest : public CameraScanPageTest,
                         public ::testing::WithParamInterface<DetectCase> {};

TEST_P(CameraDetectTest, Detection) {
    const DetectCase& c = GetParam();
    openPage();
    page->_onDetect(c.texts);
    if (c.accepted) {
        ASSERT_TRUE(waitUntil([&] { return accepted->count() > 0; }));
        EXPECT_EQ(accepted->at(0).at(0).toString(), *c.accepted);
    } else {
        // No signal is expected, so a short wait gives a queued one the chance to show up before
        // counting.
        QTest::qWait(20);
        EXPECT_EQ(accepted->count(), 0);
        EXPECT_FALSE(page->isHandled());
    }
    EXPECT_EQ(page->hint(), c.hint ? kHint : QString());
}

// The cases show the rules: 16 to 24 digits are accepted after trimming, 15 or 25 digits or
// letters raise the hint, and blank texts are skipped without a hint. A payment code after a stray
// one is still accepted, with the hint shown as well.
INSTANTIATE_TEST_SUITE_P(
    Texts, CameraDetectTest,
    ::testing::Values(
        DetectCase{"Eighteen",
                   {QStringLiteral("134567890123456789")},
                   QStringLiteral("134567890123456789"),
                   false},
        DetectCase{"Sixteen",
                   {QStringLiteral("1345678901234567")},
                   QStringLiteral("1345678901234567"),
                   false},
        DetectCase{"TwentyFour",
                   {QStringLiteral("134567890123456789012345")},
                   QStringLiteral("134567890123456789012345"),
                   false},
        DetectCase{"SpacesTrimmed",
                   {QStringLiteral("  134567890123456789 \n")},
                   QStringLiteral("134567890123456789"),
                   false},
        DetectCase{"Fifteen", {QStringLiteral("134567890123456")}, std::nullopt, true},
        DetectCase{"TwentyFive", {QStringLiteral("1345678901234567890123456")}, std::nullopt, true},
        DetectCase{"Letters", {QStringLiteral("13456789012345678A")}, std::nullopt, true},
        DetectCase{"EmptySkipped", {QString(), QStringLiteral("   ")}, std::nullopt, false},
        DetectCase{"ProductThenPayment",
                   {QStringLiteral("6901234567892"), QStringLiteral("134567890123456789")},
                   QStringLiteral("134567890123456789"),
                   true}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.name); });

// --- the page over a window ----------------------------------------------------------------

TEST_F(CameraScanPageTest, WithoutCameraShowsTheErrorViewAndClosesWithNothing) {
    // The test needs the camera to fail to open, which it can rely on only when there is no video
    // input.
    if (!QMediaDevices::videoInputs().isEmpty()) {
        GTEST_SKIP() << "this machine has a camera";
    }
    bool done = false;
    // A non-empty start value lets a result left untouched be told apart from the empty one the
    // page should give.
    std::optional<QString> result = QStringLiteral("<unset>");
    testsupport::keepAwaiting(showWechatCameraScan(window.get()), result, &done);

    auto* shown = window->findChild<CameraScanPage*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->geometry(), window->rect());
    ASSERT_TRUE(shown->error().has_value());
    EXPECT_EQ(shown->error()->code, QStringLiteral("unsupported"));
    auto text = [&](const char* name) {
        auto* label = shown->findChild<QLabel*>(QString::fromLatin1(name));
        // A missing or hidden label gives a marker text, so the comparison fails with a readable
        // value.
        return label && label->isVisible() ? label->text() : QStringLiteral("<hidden>");
    };
    EXPECT_EQ(text("cameraErrorTitle"), QStringLiteral("摄像头打不开"));
    EXPECT_EQ(text("cameraErrorAdvice"),
              QStringLiteral("请到系统设置里允许本应用使用相机，或改用扫码枪收款"));
    EXPECT_EQ(text("cameraErrorDetail"), QStringLiteral("unsupported"));
    EXPECT_EQ(text("cameraTitle"), QStringLiteral("扫顾客的微信付款码"));

    testsupport::saveScreenshot(window.get(), QStringLiteral("camera_scan_no_camera"));
    auto* torch = shown->findChild<QToolButton*>(QStringLiteral("cameraTorch"));
    ASSERT_NE(torch, nullptr);
    EXPECT_EQ(shown->torchState(), CameraScanPage::TorchState::Unavailable);
    EXPECT_FALSE(torch->isEnabled());
    EXPECT_EQ(torch->toolTip(), QStringLiteral("开手电筒"));

    // The page follows the window's size.
    window->resize(800, 600);
    EXPECT_EQ(shown->geometry(), QRect(0, 0, 800, 600));

    // QPointer turns null once the page is deleted, which is how its closing is seen.
    QPointer<CameraScanPage> alive(shown);
    auto* close = shown->findChild<QToolButton*>(QStringLiteral("cameraClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("关闭"));
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return done && !alive; }));
    // Closing with the button gives the caller no code.
    EXPECT_FALSE(result.has_value());
}

TEST_F(CameraScanPageTest, AcceptedCodeIsGivenBackAndThePageCloses) {
    bool done = false;
    std::optional<QString> result;
    testsupport::keepAwaiting(showWechatCameraScan(window.get()), result, &done);
    QPointer<CameraScanPage> shown(window->findChild<CameraScanPage*>());
    ASSERT_NE(shown, nullptr);
    // A stray text before the code does not stop acceptance, and the spaces are trimmed from the
    // result.
    shown->_onDetect({QStringLiteral("x"), QStringLiteral(" 134567890123456789 ")});
    ASSERT_TRUE(waitUntil([&] { return done && !shown; }));
    EXPECT_EQ(result, kPaymentCode);
}

TEST_F(CameraScanPageTest, ClosingTheWindowWakesTheCaller) {
    bool done = false;
    std::optional<QString> result = QStringLiteral("<unset>");
    testsupport::keepAwaiting(showWechatCameraScan(window.get()), result, &done);
    ASSERT_NE(window->findChild<CameraScanPage*>(), nullptr);
    // Destroying the window destroys the page with it. done is already true right after, with no
    // waiting, so the caller is woken during that destruction.
    window.reset();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result.has_value());
}
