/*
 * Builds the service error and answers two questions about it: does it read as a passing network
 * problem, and could the failed call still have been carried out.
 */
#include "core/api/api_exception.h"

#include <utility>

// `_utf8` is declared after `_message`, so it copies the moved-in message.
ApiException::ApiException(QString message, std::optional<qint64> statusCode,
                           std::optional<qint64> code)
    : _message(std::move(message)),
      _statusCode(statusCode),
      _code(code),
      _utf8(_message.toStdString()) {}

bool ApiException::isNetworkIssue() const {
    if (_statusCode.has_value()) {
        return false;
    }
    return _message.contains(QStringLiteral("连接")) || _message.contains(QStringLiteral("超时")) ||
           _message.contains(QLatin1String("Socket"));
}

bool ApiException::outcomeUnknown() const {
    // The service's own refusal carries its code; a gateway's 5xx or no answer at all does not.
    if (_code) {
        return false;
    }
    // Example: 502 without a code is unknown; 404 is not.
    return !_statusCode || *_statusCode >= 500;
}

bool ApiException::outcomeUnknown(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& apiError) {
        return apiError.outcomeUnknown();
    } catch (...) {
        return false;
    }
}
