#include "core/api/api_exception.h"

#include <utility>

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
