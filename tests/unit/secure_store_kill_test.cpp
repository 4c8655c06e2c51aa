#include "core/storage/file_secure_store.h"
#include "helpers/store_writer_values.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace {

// A writer process killed at a random moment, over and over on one folder: every kill must
// leave a store that a fresh start reads as one moment of the writer's history (never a mix
// of two writes, never garbage), or sets aside and starts signed out; and it must not leave
// temporary files piling up. Since every file is replaced whole, no kill should need the
// setting aside at all. The seed is random unless MALLPOS_KILL_SEED gives one; a
// failure names it.

constexpr int kKills = 100;
constexpr int kMaxDelayMicros = 30000;
// Generous: only a hang may take this long.
constexpr auto kDeadline = std::chrono::seconds(10);

using Values = QHash<QString, QString>;

struct Reading {
    Values values;
    QString setAsidePath;
    QString error;
};

std::uint64_t seed() {
    bool ok = false;
    const auto value = qEnvironmentVariable("MALLPOS_KILL_SEED").toULongLong(&ok);
    return ok ? value : std::random_device{}();
}

QCoro::Task<> readKeys(FileSecureStore& store, Reading& reading) {
    try {
        for (const QString& key : storewriter::kKeys) {
            if (auto value = co_await store.read(key)) {
                reading.values.insert(key, *value);
            }
        }
    } catch (const std::exception& error) {
        reading.error = QString::fromUtf8(error.what());
    }
}

// Opens and reads the store as the program does on start, on its own thread so that a hang
// shows as a failure instead of stopping the suite. None when it did not finish in time.
std::optional<Reading> readWithDeadline(const QString& folder) {
    auto promise = std::make_shared<std::promise<Reading>>();
    std::future<Reading> answer = promise->get_future();
    std::thread([promise, folder] {
        Reading reading;
        FileSecureStore store(folder);
        QCoro::waitFor(readKeys(store, reading));
        reading.setAsidePath = store.setAsidePath();
        promise->set_value(std::move(reading));
    }).detach();
    if (answer.wait_for(kDeadline) != std::future_status::ready) {
        return std::nullopt;
    }
    return answer.get();
}

// The store after writer run `run` applied steps 0..`lastStep` on top of `before`.
Values afterSteps(const Values& before, int run, qint64 lastStep) {
    Values values = before;
    for (int key = 0; key < int(storewriter::kKeys.size()); ++key) {
        // The last step at or before `lastStep` that wrote this key.
        qint64 step = lastStep - ((lastStep - key) % qint64(storewriter::kKeys.size()));
        if (lastStep >= key && step >= 0) {
            values.insert(storewriter::kKeys[size_t(key)], storewriter::valueFor(key, run, step));
        }
    }
    return values;
}

QString describe(const Values& values) {
    QStringList parts;
    for (auto it = values.begin(); it != values.end(); ++it) {
        parts << it.key() + QStringLiteral("=") + it.value().left(40) +
                     QStringLiteral("(%1 chars)").arg(it.value().size());
    }
    parts.sort();
    return parts.join(QStringLiteral(", "));
}

// What `found` says about the run that was just killed: the last step it shows, or an
// explanation of why it is no moment of the writer's history.
struct Verdict {
    qint64 lastStep = -1;
    QString fault;
};

Verdict judge(const Values& before, const Values& found, int run) {
    Verdict verdict;
    for (auto it = found.begin(); it != found.end(); ++it) {
        if (before.value(it.key()) == it.value()) {
            continue;
        }
        const auto origin = storewriter::originOf(it.value());
        if (!origin || storewriter::kKeys[size_t(origin->keyIndex)] != it.key() ||
            origin->run != run) {
            verdict.fault = QStringLiteral("%1 holds a value this run never wrote: %2")
                                .arg(it.key(), it.value().left(60));
            return verdict;
        }
        verdict.lastStep = std::max(verdict.lastStep, origin->step);
    }
    const Values expected = afterSteps(before, run, verdict.lastStep);
    if (found != expected) {
        verdict.fault = QStringLiteral("a mix: found {%1}, but after step %2 the store holds {%3}")
                            .arg(describe(found))
                            .arg(verdict.lastStep)
                            .arg(describe(expected));
    }
    return verdict;
}

bool isStoreFile(const QString& name) {
    return name == QLatin1String("store.bin") || name == QLatin1String("store.key") ||
           name.startsWith(QLatin1String("store.bin.unreadable-"));
}

bool isTemporaryFile(const QString& name) {
    return name == QLatin1String("store.bin.tmp") || name == QLatin1String("store.key.tmp");
}

TEST(SecureStoreKillTest, aWriterKilledAtAnyMomentLeavesOneOfItsStoresOrNone) {
    const std::uint64_t theSeed = seed();
    SCOPED_TRACE(::testing::Message() << "MALLPOS_KILL_SEED=" << theSeed);
    std::mt19937_64 random(theSeed);
    std::uniform_int_distribution<int> delayMicros(0, kMaxDelayMicros);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/secure");

    Values before;
    int runsThatWrote = 0;
    int setAside = 0;
    for (int run = 0; run < kKills; ++run) {
        SCOPED_TRACE(::testing::Message() << "kill " << run);
        QProcess writer;
        writer.setProgram(QStringLiteral(MALLPOS_STORE_WRITER));
        writer.setArguments({folder, QString::number(run)});
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(int(std::chrono::milliseconds(kDeadline).count())))
            << writer.errorString().toStdString();
        ASSERT_TRUE(writer.waitForReadyRead(int(std::chrono::milliseconds(kDeadline).count())))
            << writer.readAllStandardError().toStdString();
        ASSERT_EQ(writer.readLine().trimmed(), QByteArray("writing"));
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(int(std::chrono::milliseconds(kDeadline).count())));
        // A writer that stopped by itself failed to write: that is no kill.
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
            << "exit code " << writer.exitCode() << ": "
            << writer.readAllStandardError().toStdString();

        const auto reading = readWithDeadline(folder);
        ASSERT_TRUE(reading.has_value()) << "opening the store after the kill did not finish";
        ASSERT_TRUE(reading->error.isEmpty()) << reading->error.toStdString();
        if (!reading->setAsidePath.isEmpty()) {
            ++setAside;
            EXPECT_TRUE(reading->values.isEmpty()) << describe(reading->values).toStdString();
            EXPECT_TRUE(QFileInfo::exists(reading->setAsidePath))
                << reading->setAsidePath.toStdString();
            before.clear();
        } else {
            const Verdict verdict = judge(before, reading->values, run);
            ASSERT_TRUE(verdict.fault.isEmpty()) << verdict.fault.toStdString();
            if (verdict.lastStep >= 0) {
                ++runsThatWrote;
            }
            before = reading->values;
        }

        QStringList stray;
        int temporaries = 0;
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::System | QDir::NoDotAndDotDot)) {
            if (isTemporaryFile(name)) {
                ++temporaries;
            } else if (!isStoreFile(name)) {
                stray << name;
            }
        }
        ASSERT_TRUE(stray.isEmpty()) << stray.join(QStringLiteral(", ")).toStdString();
        ASSERT_LE(temporaries, 2);
        ASSERT_LE(
            QDir(folder).entryList({QStringLiteral("store.bin.unreadable-*")}, QDir::Files).size(),
            setAside);
    }
    // Otherwise every kill came before the first write and nothing was tried.
    EXPECT_GT(runsThatWrote, 0);
    // Setting aside is the safe way out, but with whole-file writes a kill never tears the
    // store: each time would cost the cashier the sign-in.
    EXPECT_EQ(setAside, 0);
    RecordProperty("runs_that_wrote", runsThatWrote);
    RecordProperty("set_aside", setAside);
}

}  // namespace
