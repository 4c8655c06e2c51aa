// Test-only child: writes a FileSecureStore in a tight loop until it is killed.
// Usage: store_writer <folder> <run>. Prints "writing" once, just before its first write.

#include "core/storage/file_secure_store.h"
#include "helpers/store_writer_values.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <exception>

namespace {

// Catches what the store throws, so that waitFor never waits on a task that failed.
QCoro::Task<> writeSteps(FileSecureStore& store, int run, qint64 steps, QString& error) {
    try {
        for (qint64 step = 0; step < steps; ++step) {
            const int key = storewriter::keyIndexOfStep(step);
            co_await store.write(storewriter::kKeys[size_t(key)],
                                 storewriter::valueFor(key, run, step));
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool runOk = false;
    const int run = args.size() == 3 ? args[2].toInt(&runOk) : 0;
    if (!runOk) {
        std::fputs("usage: store_writer <folder> <run>\n", stderr);
        return 2;
    }
    FileSecureStore store(args[1]);
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    // Bounded, so that a child whose test died does not write for ever.
    QString error;
    QCoro::waitFor(writeSteps(store, run, 200000, error));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "store_writer: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
