#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

// How a host program that installs packages is asked to: the method "installApk" on the
// request channel "tolvik/installer", with the single argument key "path".
class InstallerChannel {
public:
    static constexpr const char* kChannel = "tolvik/installer";
    static constexpr const char* kMethod = "installApk";
    static constexpr const char* kPathKey = "path";

    virtual ~InstallerChannel() = default;

    // Completes once the host has started installing; fails with InstallerError.
    virtual QCoro::Task<> installApk(QString path) = 0;
};

// A host's refusal: no handler for the channel, or an error of its own.
class InstallerError : public std::exception {
public:
    enum class Kind { missingHandler, platform };

    InstallerError(Kind kind, QString code = {}, QString message = {})
        : kind(kind),
          code(std::move(code)),
          message(std::move(message)),
          _what((this->message.isEmpty() ? this->code : this->message).toStdString()) {}

    const char* what() const noexcept override { return _what.c_str(); }

    Kind kind;
    QString code;
    QString message;  // may be empty; the code stands in for it then

private:
    std::string _what;
};

// The desktop terminal runs without such a host: every call finds no handler.
class NoHostInstallerChannel : public InstallerChannel {
public:
    QCoro::Task<> installApk(QString) override {
        throw InstallerError(InstallerError::Kind::missingHandler);
        co_return;
    }
};

// Opens a file with the operating system's default application for it. None on success,
// otherwise what went wrong, in words for the cashier.
using PackageOpener = std::function<std::optional<QString>(const QString& path)>;
