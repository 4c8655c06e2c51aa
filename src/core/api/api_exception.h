#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

// The one error of service calls. Its message is ready to be shown to the cashier.
class ApiException : public std::exception {
public:
    explicit ApiException(QString message, std::optional<qint64> statusCode = std::nullopt,
                          std::optional<qint64> code = std::nullopt);

    const QString& message() const { return _message; }
    // HTTP status of a failed response, or the envelope's integer code; none for
    // network failures and malformed answers.
    std::optional<qint64> statusCode() const { return _statusCode; }
    // The service's own error code, when the body gave an integer one.
    std::optional<qint64> code() const { return _code; }

    // A passing network problem (worth polling again) rather than an answer.
    bool isNetworkIssue() const;
    // Whether a failed call may still have been carried out: the request went out and no
    // answer of the service came back (a time-out, a dropped connection, a gateway's 5xx, an
    // unreadable answer). Money may have moved; only the service's books can tell.
    bool outcomeUnknown() const;
    // The same for any failure caught as an exception_ptr: only an ApiException can leave the
    // outcome unknown.
    static bool outcomeUnknown(std::exception_ptr error);

    QString toString() const { return _message; }
    const char* what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::optional<qint64> _statusCode;
    std::optional<qint64> _code;
    std::string _utf8;
};
