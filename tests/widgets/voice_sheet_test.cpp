/*
 * Tests the voice broadcast sheet against a scripted speech engine and a preference kept in a
 * file-backed secure store. FakeSpeechEngine answers availability checks from a list and records
 * each sentence it is asked to speak. Its two Gate objects let a test hold a check or a sentence
 * mid-flight, then release it. This exposes the sheet's checking and testing states, and what
 * happens when the sheet closes first. The fixture opens the sheet with keepAwaiting setting
 * `closed`, finds widgets by object name, and reads the raw stored key.
 */
#include "features/voice/voice_sheet.h"
#include "core/storage/file_secure_store.h"
#include "core/voice/payment_voice.h"
#include "core/voice/speech_engine.h"
#include "core/voice/voice_preference.h"
#include "support/async.h"
#include "support/screenshot.h"
#include "support/sheet_host.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testsupport::await;
using testsupport::waitUntil;

namespace {

// Used both as the engine's reason and inside the expected status and toast texts.
const QString kNoChinese =
    QStringLiteral("本机没有中文语音引擎，请在系统设置里安装中文（普通话）语音包");
const QString kInstallHint = QStringLiteral(
    "安卓：设置 → 系统 → 语言和输入法 → 文字转语音 → 安装「中文（普通话）」；"
    "部分机型需在应用商店安装「语音合成引擎」。");

// Holds an answer back until the test lets it through.
class Gate : public QObject {
    Q_OBJECT
public:
    bool closed = false;
    // Returns at once while the gate is open. While it is closed, it suspends until opened is
    // emitted.
    QCoro::Task<> pass() {
        if (closed) {
            co_await qCoro(this, &Gate::opened);
        }
    }
    // closed is cleared before the signal, so a pass started after this call does not wait.
    void open() {
        closed = false;
        emit opened();
    }

signals:
    void opened();
};

// A speech engine that records what it is asked; its answers can be held back.
class FakeSpeechEngine : public SpeechEngine {
public:
    // Answers in turn; the last one repeats.
    std::vector<std::optional<QString>> reasons{std::nullopt};
    std::optional<QString> speakError;
    Gate checkGate;
    Gate speakGate;
    int checks = 0;
    std::vector<QString> spoken;

    // checks is counted before the gate is awaited, so a test can see that a check has started
    // while it is held. The turn is clamped to the last reason: with {nullopt, X}, the first check
    // is available and every later one answers X.
    QCoro::Task<std::optional<QString>> unavailableReason() override {
        const std::size_t turn = static_cast<std::size_t>(checks++);
        co_await checkGate.pass();
        co_return reasons[std::min(turn, reasons.size() - 1)];
    }
    QCoro::Task<> speak(QString text) override {
        // The text is recorded before the gate and before any thrown error, so spoken grows even
        // for a held or failing sentence.
        spoken.push_back(text);
        co_await speakGate.pass();
        if (speakError) {
            throw SpeechError(speakError->toStdString());
        }
    }
};

class VoiceSheetTest : public testsupport::SheetHostTest {
protected:
    // Exactly one overlay must be on show after opening. `closed` becomes true when the sheet's
    // task ends.
    void open() {
        testsupport::keepAwaiting(showVoiceSheet(window.get(), voice, preference), &closed);
        ASSERT_EQ(host->overlayCount(), 1);
        sheet = topContent<VoiceSheet>();
        ASSERT_NE(sheet, nullptr);
    }

    void openReady() {
        open();
        // Waits for the availability check to finish, so the controls show their settled state.
        ASSERT_TRUE(waitUntil([&] { return !sheet->isChecking(); }));
    }

    template <typename T>
    T* child(const char* name) const {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const {
        auto* label = child<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    QCheckBox* toggle() const { return child<QCheckBox>("voiceSwitch"); }
    QPushButton* testButton() const { return child<QPushButton>("voiceTest"); }
    QString status() const { return text("voiceStatus"); }
    // Reads the raw key; nullopt means nothing has been written.
    std::optional<QString> stored() {
        return await(store.read(QStringLiteral("mall_pos_voice_enabled")));
    }

    // Member order matters: the directory comes before the store that uses its path, and the
    // engine comes before the PaymentVoice that takes it by reference.
    QTemporaryDir dir;
    FileSecureStore store{dir.path() + QStringLiteral("/secure")};
    SecureVoicePreference preference{store};
    FakeSpeechEngine engine;
    PaymentVoice voice{engine};
    VoiceSheet* sheet = nullptr;
    bool closed = false;
};

TEST_F(VoiceSheetTest, whileCheckingTheSwitchShowsOnAndWaits) {
    // A stored "0" plus a held check shows the switch checked but disabled, with the test button
    // enabled, until the answer arrives.
    await(store.write(QStringLiteral("mall_pos_voice_enabled"), QStringLiteral("0")));
    engine.checkGate.closed = true;
    open();
    EXPECT_EQ(text("sheetTitle"), QStringLiteral("语音播报"));
    EXPECT_EQ(text("voiceExplanation"),
              QStringLiteral("收款到账时念一遍金额（例：微信收款三十五元）。"
                             "金额念出来才能防漏收、防重复收。"));
    EXPECT_EQ(toggle()->text(), QStringLiteral("开启语音播报"));
    ASSERT_TRUE(waitUntil([&] { return engine.checks == 1; }));
    EXPECT_TRUE(sheet->isChecking());
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_FALSE(toggle()->isEnabled());
    EXPECT_EQ(testButton()->text(), QStringLiteral("试听一句"));
    EXPECT_TRUE(testButton()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("正在检查本机语音引擎…"));

    // The stored "off" and the engine's answer appear together.
    engine.checkGate.open();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isChecking(); }));
    EXPECT_EQ(sheet->enabled(), false);
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_TRUE(toggle()->isEnabled());
    EXPECT_FALSE(testButton()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("本机语音引擎可用"));
    EXPECT_EQ(stored(), QStringLiteral("0"));  // showing the value does not write it
}

// With no stored value the switch reads as on, and opening writes nothing.
TEST_F(VoiceSheetTest, aMissingSettingReadsAsOn) {
    openReady();
    EXPECT_EQ(sheet->enabled(), true);
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_TRUE(testButton()->isEnabled());
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(VoiceSheetTest, switchingSavesAtOnceAndLocksTheTestButton) {
    openReady();
    // Each click flips the switch, writes "0" or "1" at once, and enables the test button only
    // while the switch is on; nothing is spoken.
    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_FALSE(toggle()->isChecked());
    EXPECT_FALSE(testButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return stored() == QStringLiteral("0"); }));

    QTest::mouseClick(toggle(), Qt::LeftButton);
    EXPECT_TRUE(toggle()->isChecked());
    EXPECT_TRUE(testButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return stored() == QStringLiteral("1"); }));
    EXPECT_TRUE(engine.spoken.empty());

    // The next opening reads the saved value.
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // The preference is saved as false while the sheet is closed, and the reopened sheet picks
    // that up.
    await(preference.save(false));
    closed = false;
    openReady();
    EXPECT_FALSE(toggle()->isChecked());
}

TEST_F(VoiceSheetTest, theTestSpeaksTheSampleAndReportsIt) {
    openReady();
    // With the sentence held, the button stays disabled, and a second click adds nothing to
    // spoken.
    engine.speakGate.closed = true;
    QTest::mouseClick(testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return engine.spoken.size() == 1; }));
    EXPECT_EQ(engine.spoken[0], QStringLiteral("微信收款三十五元"));
    EXPECT_TRUE(sheet->isTesting());
    EXPECT_EQ(testButton()->text(), QStringLiteral("播报中…"));
    EXPECT_FALSE(testButton()->isEnabled());
    QTest::mouseClick(testButton(), Qt::LeftButton);  // disabled: no second sentence

    engine.speakGate.open();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isTesting(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("已播报：微信收款三十五元"));
    EXPECT_EQ(testButton()->text(), QStringLiteral("试听一句"));
    EXPECT_TRUE(testButton()->isEnabled());
    EXPECT_EQ(engine.spoken.size(), 1u);
}

TEST_F(VoiceSheetTest, withoutAChineseVoiceTheStatusExplainsAndTheTestStaysSilent) {
    // The reason is shown with the install hint, yet both controls stay enabled. The test click
    // gives a toast and speaks nothing.
    engine.reasons = {kNoChinese};
    openReady();
    EXPECT_EQ(sheet->reason(), kNoChinese);
    EXPECT_EQ(status(), QStringLiteral("语音播报不可用：") + kNoChinese + u'\n' + kInstallHint);
    EXPECT_TRUE(toggle()->isEnabled());
    EXPECT_TRUE(testButton()->isEnabled());

    QTest::mouseClick(testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->toastText().isEmpty(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("没有出声：") + kNoChinese);
    testsupport::saveScreenshot(window.get(), QStringLiteral("voice_sheet_unavailable"));
    EXPECT_TRUE(engine.spoken.empty());
    EXPECT_FALSE(sheet->isTesting());
}

TEST_F(VoiceSheetTest, silenceWithoutAKnownReasonPointsAtTheVolume) {
    // The engine was fine when the sheet opened and is not any more.
    engine.reasons = {std::nullopt, QStringLiteral("引擎已退出")};
    openReady();
    EXPECT_EQ(status(), QStringLiteral("本机语音引擎可用"));
    QTest::mouseClick(testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->toastText().isEmpty(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("没有出声：请检查系统音量"));
    EXPECT_TRUE(engine.spoken.empty());
}

TEST_F(VoiceSheetTest, anEngineFailureEndsTheTestAndIsShown) {
    // speak throws after its gate, and the exception's text appears in the toast while the test
    // state ends.
    engine.speakError = QStringLiteral("audio device lost");
    openReady();
    QTest::mouseClick(testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !host->toastText().isEmpty(); }));
    EXPECT_EQ(host->toastText(), QStringLiteral("没有出声：audio device lost"));
    EXPECT_FALSE(sheet->isTesting());
    EXPECT_TRUE(testButton()->isEnabled());
}

TEST_F(VoiceSheetTest, closingWhileCheckingOrTestingLeavesNoTrace) {
    // Closing with a held check, and then with a held sentence, means a late answer produces no
    // toast and leaves no overlay.
    engine.checkGate.closed = true;
    open();
    ASSERT_TRUE(waitUntil([&] { return engine.checks == 1; }));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    engine.checkGate.open();  // the answer arrives after the sheet has gone
    QCoreApplication::processEvents();

    closed = false;
    openReady();
    engine.speakGate.closed = true;
    QTest::mouseClick(testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return engine.spoken.size() == 1; }));
    host->dismissTop();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    engine.speakGate.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(host->toastText(), QString());
    EXPECT_EQ(host->overlayCount(), 0);
}

TEST_F(VoiceSheetTest, neverTallerThanMostOfTheWindow) {
    // With a 300-pixel-tall window, the limit of 270 is 90% of its height.
    window->resize(1000, 300);
    openReady();
    QCoreApplication::processEvents();
    EXPECT_GT(sheet->height(), 0);
    EXPECT_LE(sheet->height(), 270);
    EXPECT_TRUE(sheet->isVisible());
}

}  // namespace

#include "voice_sheet_test.moc"
