/*
 * Tests the chain that announces a payment aloud. humanizeAmount turns amount text into spoken
 * Chinese, receivedSentence puts the method label and "收款" before it, and payMethodLabel names the
 * four checkout methods. SecureVoicePreference keeps the on/off choice in a FileSecureStore.
 * PaymentVoice builds the sentence, asks its SpeechEngine whether it can speak, and only then
 * speaks; the tests give it a RecordingSpeechEngine that counts checks, keeps the sentences and
 * can be set to refuse or fail. SystemSpeechEngine, the machine's engine, is checked for voice
 * selection, a cached availability answer, closing while still opening, and bounded waits against
 * a real speech service.
 */
#include "core/voice/payment_voice.h"
#include "core/storage/file_secure_store.h"
#include "core/voice/speech_engine.h"
#include "core/voice/system_speech_engine.h"
#include "core/voice/voice_preference.h"
#include "state/pay_method.h"
#include "support/async.h"
#include "support/recording_speech_engine.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

using testsupport::await;

namespace {

struct WordsCase {
    const char* amount;
    const char* words;
};

class HumanizeAmount : public ::testing::TestWithParam<WordsCase> {};

// The amount text is compared as the words expected, and any mismatch names the input amount.
TEST_P(HumanizeAmount, speaksTheAmountInChineseWords) {
    const WordsCase& c = GetParam();
    EXPECT_EQ(humanizeAmount(QString::fromUtf8(c.amount)), QString::fromUtf8(c.words))
        << "amount " << c.amount;
}

// The amount is rounded to the fen, halves away from zero, so "9.999" becomes 10.00, spoken 十元.
// Whole yuan of 10000 or more stay as digits before 元; with zero yuan and a fraction, the 元 is
// left out. Negative amounts, inner spaces, symbols, nan and 1e300 come back as the trimmed input.
INSTANTIATE_TEST_SUITE_P(
    Amounts, HumanizeAmount,
    ::testing::Values(
        WordsCase{"35.00", "三十五元"}, WordsCase{"0.00", "零元"}, WordsCase{"0", "零元"},
        WordsCase{"0.50", "五角"}, WordsCase{"0.05", "五分"}, WordsCase{"0.55", "五角五分"},
        WordsCase{"1.01", "一元一分"}, WordsCase{"10.10", "十元一角"}, WordsCase{"10", "十元"},
        WordsCase{"10.00", "十元"}, WordsCase{"10.5", "十元五角"}, WordsCase{"11.00", "十一元"},
        WordsCase{"20", "二十元"}, WordsCase{"2.22", "二元二角二分"},
        WordsCase{"19.90", "十九元九角"}, WordsCase{"100.00", "一百元"},
        WordsCase{"100.01", "一百元一分"}, WordsCase{"105.00", "一百零五元"},
        WordsCase{"110.00", "一百一十元"}, WordsCase{"1001.00", "一千零一元"},
        WordsCase{"1010.50", "一千零一十元五角"}, WordsCase{"2008.08", "二千零八元八分"},
        WordsCase{"9999.99", "九千九百九十九元九角九分"}, WordsCase{"10000.00", "10000元"},
        WordsCase{"10001", "10001元"}, WordsCase{"12345.60", "12345元六角"},
        WordsCase{"1000000000", "1000000000元"},
        // Rounded to the fen, halves away from zero.
        WordsCase{"0.005", "一分"}, WordsCase{"0.994", "九角九分"}, WordsCase{"9.999", "十元"},
        WordsCase{"0.004", "零元"}, WordsCase{"-0.00", "零元"}, WordsCase{"1e2", "一百元"},
        WordsCase{" 35 ", "三十五元"}, WordsCase{"\t35.00\n", "三十五元"},
        // Not a number the till can speak: the characters are read as given.
        WordsCase{"-5.00", "-5.00"}, WordsCase{" -0.01 ", "-0.01"}, WordsCase{"abc", "abc"},
        WordsCase{" 3 5 ", "3 5"}, WordsCase{"¥35", "¥35"}, WordsCase{"", ""},
        WordsCase{"nan", "nan"}, WordsCase{"1e300", "1e300"}));

struct IntegerCase {
    qint64 yuan;
    const char* words;
};

class CnInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(CnInteger, speaksWholeYuan) {
    const IntegerCase& c = GetParam();
    // _cnInteger speaks 0 to 9999 in words, with 零 for an inner gap; from 10000 up it returns the
    // decimal digits.
    EXPECT_EQ(voice::_cnInteger(c.yuan), QString::fromUtf8(c.words)) << "yuan " << c.yuan;
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, CnInteger,
    ::testing::Values(IntegerCase{0, "零"}, IntegerCase{1, "一"}, IntegerCase{2, "二"},
                      IntegerCase{9, "九"}, IntegerCase{10, "十"}, IntegerCase{15, "十五"},
                      IntegerCase{20, "二十"}, IntegerCase{22, "二十二"}, IntegerCase{100, "一百"},
                      IntegerCase{101, "一百零一"}, IntegerCase{110, "一百一十"},
                      IntegerCase{115, "一百一十五"}, IntegerCase{200, "二百"},
                      IntegerCase{1000, "一千"}, IntegerCase{1001, "一千零一"},
                      IntegerCase{1010, "一千零一十"}, IntegerCase{1100, "一千一百"},
                      IntegerCase{2002, "二千零二"}, IntegerCase{9009, "九千零九"},
                      IntegerCase{9999, "九千九百九十九"}, IntegerCase{10000, "10000"},
                      IntegerCase{10001, "10001"}, IntegerCase{12345, "12345"},
                      IntegerCase{1000000000, "1000000000"}));

// Both the amount and the label are trimmed, and an amount that cannot be spoken passes through as
// text.
TEST(ReceivedSentence, joinsTrimmedLabelReceiptAndAmountWords) {
    EXPECT_EQ(receivedSentence(QStringLiteral("35.00"), QStringLiteral("微信")),
              QStringLiteral("微信收款三十五元"));
    EXPECT_EQ(receivedSentence(QStringLiteral(" 0.05 "), QStringLiteral(" 余额 ")),
              QStringLiteral("余额收款五分"));
    EXPECT_EQ(receivedSentence(QStringLiteral("12345.60"), QStringLiteral("支付宝")),
              QStringLiteral("支付宝收款12345元六角"));
    EXPECT_EQ(receivedSentence(QStringLiteral("abc"), QStringLiteral("现金")),
              QStringLiteral("现金收款abc"));
}

struct LabelCase {
    std::optional<QString> code;
    QString label;
};

// Only the four exact, lower-case codes get a label; any spacing, capitals or other spelling gives
// an empty label, as does no code at all.
TEST(PayMethodLabel, namesOnlyTheCheckoutMethodsExactly) {
    const std::vector<LabelCase> cases{
        {std::nullopt, QString()},
        {QString(), QString()},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("cash"), QStringLiteral("现金")},
        {QStringLiteral("wepay"), QStringLiteral("微信")},
        {QStringLiteral("alipay"), QStringLiteral("支付宝")},
        {QStringLiteral("moneybag"), QStringLiteral("余额")},
        // Payment records and other services use codes no checkout method has.
        {QStringLiteral("wxpay"), QString()},
        {QStringLiteral("WEPAY"), QString()},
        {QStringLiteral(" wepay"), QString()},
        {QStringLiteral("wepay "), QString()},
        {QStringLiteral("balance"), QString()},
    };
    for (const LabelCase& c : cases) {
        EXPECT_EQ(payMethodLabel(c.code), c.label)
            << c.code.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(PayMethodLabel, agreesWithEveryCheckoutMethod) {
    // For every checkout method, its code maps to its own label, so the two tables cannot drift
    // apart.
    for (const PayMethod::Value value : PayMethod::values()) {
        const PayMethod method(value);
        EXPECT_EQ(payMethodLabel(method.code()), method.label()) << method.code().toStdString();
    }
}

class VoicePreferenceTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder, so no stored value leaks between tests.
    QTemporaryDir dir;
    QString folder() const { return dir.path() + QStringLiteral("/secure"); }
    // The store key the preference uses, read and written directly here to check the raw stored
    // text.
    const QString key = QStringLiteral("mall_pos_voice_enabled");
};

// The voice stays on unless the stored text is exactly "0", with no spaces; an empty value, other
// words or "00" all leave it on.
TEST_F(VoicePreferenceTest, onUnlessTheStoredTextIsExactlyZero) {
    {
        FileSecureStore store(folder());
        // Nothing has ever been written under the key, so the voice is on.
        EXPECT_TRUE(await(SecureVoicePreference(store).load()));  // never set
    }
    const std::vector<std::pair<QString, bool>> stored{
        {QStringLiteral("0"), false},
        {QStringLiteral("1"), true},
        {QString(), true},
        {QStringLiteral("false"), true},
        {QStringLiteral("off"), true},
        {QStringLiteral("00"), true},
        {QStringLiteral(" 0"), true},
        {QStringLiteral("0 "), true},
    };
    for (const auto& [value, on] : stored) {
        // A new store over the same folder each time, so every value is read back by a store that
        // did not write it.
        FileSecureStore store(folder());
        await(store.write(key, value));
        EXPECT_EQ(await(SecureVoicePreference(store).load()), on) << value.toStdString();
    }
}

// Three stores over one folder stand in for restarts; save writes "0" or "1", and each later store
// reads back what was saved before.
TEST_F(VoicePreferenceTest, savesOneOrZeroUnderItsKeyAndSurvivesARestart) {
    {
        FileSecureStore store(folder());
        SecureVoicePreference preference(store);
        await(preference.save(false));
        EXPECT_EQ(await(store.read(key)), QStringLiteral("0"));
        EXPECT_FALSE(await(preference.load()));
    }
    {
        FileSecureStore store(folder());
        SecureVoicePreference preference(store);
        EXPECT_FALSE(await(preference.load()));
        await(preference.save(true));
        EXPECT_EQ(await(store.read(key)), QStringLiteral("1"));
    }
    FileSecureStore store(folder());
    EXPECT_TRUE(await(SecureVoicePreference(store).load()));
}

using testsupport::RecordingSpeechEngine;

TEST(PaymentVoiceTest, speaksTheSentenceWhenTheEngineCan) {
    RecordingSpeechEngine engine;
    PaymentVoice voice(engine);
    EXPECT_TRUE(await(voice.announceReceived(QStringLiteral("35.00"), QStringLiteral("微信"))));
    EXPECT_TRUE(await(voice.announceReceived(QStringLiteral(" 1.01 "), QStringLiteral("余额"))));
    ASSERT_EQ(engine.spoken.size(), 2u);
    EXPECT_EQ(engine.spoken[0], QStringLiteral("微信收款三十五元"));
    EXPECT_EQ(engine.spoken[1], QStringLiteral("余额收款一元一分"));
    // Each announcement asks the engine about availability once before speaking, so two
    // announcements make two checks.
    EXPECT_EQ(engine.checks, 2);
}

// A blank label or amount returns false before the engine is ever consulted.
TEST(PaymentVoiceTest, saysNothingWithoutLabelOrAmountAndDoesNotAskTheEngine) {
    RecordingSpeechEngine engine;
    PaymentVoice voice(engine);
    EXPECT_FALSE(await(voice.announceReceived(QStringLiteral("35.00"), QString())));
    EXPECT_FALSE(await(voice.announceReceived(QStringLiteral("35.00"), QStringLiteral("  "))));
    EXPECT_FALSE(await(voice.announceReceived(QString(), QStringLiteral("微信"))));
    EXPECT_FALSE(await(voice.announceReceived(QStringLiteral(" \t"), QStringLiteral("微信"))));
    EXPECT_EQ(engine.checks, 0);
    EXPECT_TRUE(engine.spoken.empty());
}

TEST(PaymentVoiceTest, anUnavailableEngineIsNotAskedToSpeak) {
    RecordingSpeechEngine engine;
    engine.reason = QStringLiteral("没有声音");
    PaymentVoice voice(engine);
    EXPECT_EQ(await(voice.unavailableReason()), QStringLiteral("没有声音"));
    EXPECT_FALSE(await(voice.announceReceived(QStringLiteral("35.00"), QStringLiteral("微信"))));
    EXPECT_TRUE(engine.spoken.empty());

    // Once the reason is cleared the next query returns none, so PaymentVoice asks the engine
    // again each time instead of keeping the earlier answer.
    engine.reason.reset();
    EXPECT_EQ(await(voice.unavailableReason()), std::nullopt);
}

// A SpeechError raised while speaking comes out of the awaited future.
TEST(PaymentVoiceTest, anEngineFailureWhileSpeakingReachesTheCaller) {
    RecordingSpeechEngine engine;
    engine.speakError = QStringLiteral("audio device lost");
    PaymentVoice voice(engine);
    EXPECT_THROW(await(voice.announceReceived(QStringLiteral("35.00"), QStringLiteral("微信"))),
                 SpeechError);
}

// speaksMandarin(name, locale) accepts the zh_CN and zh_TW locales and rejects zh_HK. Under the C
// locale the name decides: Mandarin or plain Chinese passes, Cantonese or Hakka does not, and an
// empty name fails.
TEST(SystemSpeechEngineTest, recognisesMandarinVoicesByLocaleOrName) {
    const QLocale c = QLocale::c();
    EXPECT_TRUE(SystemSpeechEngine::speaksMandarin(QString(), QLocale(QStringLiteral("zh_CN"))));
    EXPECT_TRUE(SystemSpeechEngine::speaksMandarin(QStringLiteral("Microsoft Huihui"),
                                                   QLocale(QStringLiteral("zh_CN"))));
    EXPECT_TRUE(SystemSpeechEngine::speaksMandarin(QString(), QLocale(QStringLiteral("zh_TW"))));
    EXPECT_FALSE(SystemSpeechEngine::speaksMandarin(QString(), QLocale(QStringLiteral("zh_HK"))));
    EXPECT_FALSE(SystemSpeechEngine::speaksMandarin(QString(), QLocale(QStringLiteral("en_US"))));
    // speech-dispatcher reports espeak-ng's voices with the "C" locale.
    EXPECT_TRUE(SystemSpeechEngine::speaksMandarin(
        QStringLiteral("Chinese (Mandarin, latin as English)"), c));
    EXPECT_TRUE(SystemSpeechEngine::speaksMandarin(
        QStringLiteral("Chinese (Mandarin, latin as Pinyin)+Annie"), c));
    EXPECT_TRUE(SystemSpeechEngine::speaksMandarin(QStringLiteral("mandarin"), c));
    EXPECT_TRUE(SystemSpeechEngine::speaksMandarin(QStringLiteral("Chinese"), c));
    EXPECT_FALSE(SystemSpeechEngine::speaksMandarin(QStringLiteral("Hakka Chinese"), c));
    EXPECT_FALSE(SystemSpeechEngine::speaksMandarin(QStringLiteral("Chinese (Cantonese)"), c));
    EXPECT_FALSE(SystemSpeechEngine::speaksMandarin(QStringLiteral("English (America)"), c));
    EXPECT_FALSE(SystemSpeechEngine::speaksMandarin(QString(), c));
}

// A plugin name that cannot open leaves no Chinese voice; the first query gives the
// install-a-voice-pack message and caches it.
TEST(SystemSpeechEngineTest, anEngineThatCannotOpenHasNoChineseVoiceAndIsAskedOnce) {
    SystemSpeechEngineOptions options;
    options.engine = QStringLiteral("no-such-speech-plugin");
    options.checkTimeout = std::chrono::seconds(15);
    SystemSpeechEngine engine(options);
    EXPECT_FALSE(engine.availabilityChecked());

    // The 20-second wait is longer than the 15-second check timeout, so the engine's own bound is
    // what ends a slow check.
    const auto reason = await(engine.unavailableReason(), std::chrono::seconds(20));
    EXPECT_EQ(reason,
              QStringLiteral("本机没有中文语音引擎，请在系统设置里安装中文（普通话）语音包"));
    EXPECT_TRUE(engine.availabilityChecked());

    // The cached answer comes back at once, without a trip to the speech thread.
    auto again = engine.unavailableReason();
    // The second query is ready at once, with no wait on the speech thread.
    EXPECT_TRUE(again.isReady());
    EXPECT_EQ(await(std::move(again)), reason);

    // Nothing is spoken, so the speech settings are never applied.
    await(engine.speak(QStringLiteral("微信收款三十五元")), std::chrono::seconds(5));
    // Speaking on an unavailable engine never applies the speech settings.
    EXPECT_FALSE(engine.isPrepared());
}

TEST(SystemSpeechEngineTest, closesAtOnceWhileTheEngineIsStillOpening) {
    SystemSpeechEngineOptions options;
    options.engine = QStringLiteral("no-such-speech-plugin");
    for (int i = 0; i < 3; ++i) {
        // Each engine is destroyed while it is still opening; the loop repeats this so a blocked
        // close would show.
        SystemSpeechEngine engine(options);  // destroyed before it has answered anything
        EXPECT_FALSE(engine.availabilityChecked());
    }
}

}  // namespace

namespace {

// Speaks through the machine's real speech service. Opt-in, since it needs speech-dispatcher,
// takes seconds and leaves the service running: MALLPOS_SPEECH_SMOKE=1 in a private HOME.
// Without audio the sentence is never finished; what matters is that every answer comes
// within its bound instead of hanging the caller.
TEST(SystemSpeechEngineSmoke, answersAndSpeaksWithinItsBounds) {
    // Opt-in through the environment, since this needs the real speech service.
    if (qEnvironmentVariableIsEmpty("MALLPOS_SPEECH_SMOKE")) {
        GTEST_SKIP() << "set MALLPOS_SPEECH_SMOKE=1 to use the real speech service";
    }
    SystemSpeechEngineOptions options;
    options.checkTimeout = std::chrono::seconds(20);
    options.speakTimeout = std::chrono::seconds(10);
    SystemSpeechEngine engine(options);
    // The wait bound is longer than checkTimeout, so the engine's own timeout ends a slow check
    // first.
    const auto reason = await(engine.unavailableReason(), std::chrono::seconds(25));
    EXPECT_TRUE(engine.availabilityChecked());
    RecordProperty("reason", reason.value_or(QStringLiteral("<none>")).toStdString());
    // A failure to speak is recorded as a property, not as a test failure, since without audio no
    // sentence can finish.
    try {
        await(engine.speak(QStringLiteral("微信收款三十五元")), std::chrono::seconds(25));
        RecordProperty("speech", "spoken");
    } catch (const SpeechError& error) {
        RecordProperty("speech", error.what());
    }
    // The engine is prepared exactly when a voice was found.
    EXPECT_EQ(engine.isPrepared(), !reason.has_value());
}


// The real engine, in a private HOME whose speech-dispatcher plays into ALSA's null device:
// several announcements one after the other, as a day at the counter makes them. The
// sentence's callback was destroyed twice after each one, which the sanitizers see here.
// Skips, saying why, where no speech service answers.
TEST(SystemSpeechEngineRealTest, speaksSeveralAnnouncementsThroughTheMachinesEngine) {
    if (QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")).isEmpty()) {
        GTEST_SKIP() << "speech-dispatcher is not installed (scripts/install-deps.sh installs it)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.filePath(QStringLiteral(".config/speech-dispatcher"));
    ASSERT_TRUE(QDir().mkpath(config));
    // The system configuration is copied with each AudioOutputMethod line commented out, then ALSA
    // is appended as the only output method.
    QFile system(QStringLiteral("/etc/speech-dispatcher/speechd.conf"));
    ASSERT_TRUE(system.open(QIODevice::ReadOnly)) << "no speech-dispatcher configuration";
    QByteArray settings = system.readAll();
    settings.replace("\nAudioOutputMethod", "\n#AudioOutputMethod");
    settings.append("\nAudioOutputMethod \"alsa\"\n");
    QFile own(config + QStringLiteral("/speechd.conf"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write(settings);
    own.close();
    QFile alsa(home.filePath(QStringLiteral(".asoundrc")));
    ASSERT_TRUE(alsa.open(QIODevice::WriteOnly));
    // ALSA's default device becomes the null device, so the speech plays nowhere.
    alsa.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n");
    alsa.close();
    // Each test runs in a process of its own, so the private HOME reaches only this one.
    qputenv("HOME", home.path().toUtf8());
    // Runtime files and configuration also point into the private home; section drops the last
    // path part, leaving the ".config" folder above speech-dispatcher.
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", config.section(QLatin1Char('/'), 0, -2).toUtf8());

    SystemSpeechEngineOptions options;
    options.checkTimeout = std::chrono::seconds(20);
    options.speakTimeout = std::chrono::seconds(15);
    SystemSpeechEngine engine(options);
    const auto reason = await(engine.unavailableReason(), std::chrono::seconds(25));
    // Without a Mandarin voice there is nothing to speak, so the test skips.
    if (reason) {
        GTEST_SKIP() << "the speech service offers no Mandarin voice: " << reason->toStdString();
    }
    int spoken = 0;
    for (const char* sentence : {"微信收款三十五元", "现金收款二十七元四角", "会员余额收款五百元",
                                 "微信收款零点零一元", "支付宝收款一百元"}) {
        try {
            await(engine.speak(QString::fromUtf8(sentence)), std::chrono::seconds(35));
            ++spoken;
        } catch (const SpeechError& error) {
            // If the very first sentence fails, the service does not speak at all and the test
            // skips; a failure after any success is counted as a real failure.
            if (spoken == 0) {
                GTEST_SKIP() << "the speech service did not speak: " << error.what();
            }
            ADD_FAILURE() << "sentence " << spoken + 1 << " failed: " << error.what();
        }
    }
    // All five sentences must finish, one after another, through the same engine.
    EXPECT_EQ(spoken, 5);
    EXPECT_TRUE(engine.isPrepared());
}

}  // namespace
