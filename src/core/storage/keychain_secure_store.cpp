/*
 * Runs QtKeychain jobs as coroutines and chooses, at run time, between the keychain and the
 * encrypted file store. Each KeychainSecureStore operation starts one job, awaits its finished
 * signal and turns an error into SecureStoreError. DefaultSecureStore probes the keychain on its
 * first operation and keeps the backend it chose. On remove, it also clears the same key from the
 * backend it did not choose.
 */
#include "core/storage/keychain_secure_store.h"

#include "core/storage/file_secure_store.h"

#include <QDir>
#include <QLoggingCategory>

#include <qt6keychain/keychain.h>
#include <QCoro/QCoroSignal>

#include <memory>

Q_LOGGING_CATEGORY(lcKeychain, "mallpos.keychain")

namespace {

struct JobDeleter {
    // Deletion goes through deleteLater, so it waits for the event loop instead of happening while
    // the job's own signal may still be delivered.
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename JobType>
std::unique_ptr<JobType, JobDeleter> makeJob(const QString& service, const QString& key) {
    std::unique_ptr<JobType, JobDeleter> job(new JobType(service));
    // Auto-delete is off because the unique_ptr owns the job; with both deleting it, the job would
    // be freed twice.
    job->setAutoDelete(false);
    job->setKey(key);
    return job;
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    throw SecureStoreError("keychain: " + job.errorString().toStdString());
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    // A missing entry is an ordinary "none"; any other error throws.
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        fail(*job);
    }
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError) {
        fail(*job);
    }
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    // Deleting an entry that is not there counts as done.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        fail(*job);
    }
}

QCoro::Task<bool> KeychainSecureStore::probe(std::chrono::milliseconds timeout) {
    // The job is left to delete itself: after a time-out it may still answer later.
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setAutoDelete(true);
    // Reads the session-token entry only to see whether the keychain answers; whether the entry
    // exists does not matter.
    job->setKey(QStringLiteral("auth_token"));
    job->start();
    // With a timeout, qCoro yields an empty optional when finished was not emitted in time.
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    if (!finished) {
        co_return false;
    }
    const auto error = (*finished)->error();
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

DefaultSecureStore::DefaultSecureStore(QString keychainService, QString fileDirectory)
    : _service(std::move(keychainService)), _directory(std::move(fileDirectory)) {}

DefaultSecureStore::~DefaultSecureStore() = default;

QCoro::Task<SecureStore*> DefaultSecureStore::_backend() {
    if (!_chosen) {
        auto keychain = std::make_unique<KeychainSecureStore>(_service);
        // The probe may take up to three seconds; while it is awaited, another operation can enter
        // here too and finish its own choice first.
        const bool answers = co_await keychain->probe(std::chrono::seconds(3));
        if (_chosen) {
            co_return _chosen.get();  // another operation chose meanwhile
        }
        // The first choice to complete is kept; a later probe's result is thrown away by the check
        // above.
        if (answers) {
            _chosen = std::move(keychain);
        } else {
            qCInfo(lcKeychain) << "no keychain answered; using the encrypted file store";
            _chosen = std::make_unique<FileSecureStore>(_directory);
        }
    }
    co_return _chosen.get();
}

QCoro::Task<std::optional<QString>> DefaultSecureStore::read(QString key) {
    SecureStore* store = co_await _backend();
    co_return co_await store->read(std::move(key));
}

QCoro::Task<> DefaultSecureStore::write(QString key, QString value) {
    SecureStore* store = co_await _backend();
    co_await store->write(std::move(key), std::move(value));
}

QCoro::Task<> DefaultSecureStore::remove(QString key) {
    SecureStore* store = co_await _backend();
    // Tasks built before they are awaited: GCC 12 destroys an awaited call's by-value
    // arguments twice when they are built inside the awaited expression.
    auto removing = store->remove(key);
    co_await std::move(removing);
    // The choice is made anew at each start: a keychain that did not answer last time may
    // answer now, and the reverse. A value written under another start's choice (a token
    // above all) must not come back at the next start that chooses the other store.
    try {
        if (store != _chosen.get()) {
            co_return;
        }
        // Keychain chosen: clear the key from the file store, but only when its directory exists,
        // since opening that store would create the directory.
        if (dynamic_cast<KeychainSecureStore*>(store) != nullptr) {
            if (QDir(_directory).exists()) {
                FileSecureStore files(_directory);
                auto clearing = files.remove(key);
                co_await std::move(clearing);
            }
        } else if (_keychainLate != false) {
            auto keychain = std::make_unique<KeychainSecureStore>(_service);
            if (!_keychainLate) {
                // A one-second probe, shorter than the three seconds used to make the choice.
                auto probing = keychain->probe(std::chrono::seconds(1));
                _keychainLate = co_await std::move(probing);
            }
            // Only a keychain that answered is asked to remove the key.
            if (*_keychainLate) {
                auto clearing = keychain->remove(key);
                co_await std::move(clearing);
            }
        }
    } catch (const std::exception& error) {
        qCWarning(lcKeychain) << "could not clear the other store:" << error.what();
    }
}
