/*
 * Turns a QNetworkAccessManager into coroutine calls on a JSON service whose answers come in an
 * envelope with code, msg and data. Every request passes through _prepare and then _send. _prepare
 * sets the headers, manual redirects and extra CA certificates, and adds the token only for the
 * service's own origin. _send arms the connect and receive time-outs, the size limits, the
 * deadline and cancellation; each of these aborts the reply and stores its reason as a property.
 * _request awaits the reply, turns a failure into ApiException through failureKind and
 * _toApiException, and unwraps the envelope. When the config is local, requests and responses are
 * logged with secrets and phone numbers masked.
 */
#include "core/api/api_client.h"

#include "core/api/api_exception.h"
#include "core/api/bounded_json.h"
#include "core/api/cancel_token.h"
#include "core/api/json_reader.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcApi, "mallpos.api")

namespace {

// What arrived of the answer. An aborted reply (a time-out, a cancel, the client going away)
// is closed, and reading it would only make Qt complain.
QByteArray bodyOf(QNetworkReply* reply) {
    return reply->isOpen() ? reply->readAll() : QByteArray();
}

// Marks a reply that we aborted ourselves, so its failure is reported as the
// reason we had rather than as Qt's generic "operation cancelled".
constexpr const char* kFailureProperty = "mallpos_failure";
// Cap on a logged body's length in characters; longer text is cut and marked with the raw body's
// size in bytes.
constexpr int kLoggedBodyLimit = 4096;

void abortWith(QNetworkReply* reply, TransportFailure kind) {
    // A reply that has already finished keeps its own result; no reason is stored over it.
    if (reply->isFinished()) {
        return;
    }
    // A reply whose bounded buffer is full stops reading, so the answer too large can go
    // silent before the size check sees it pass the limit: that silence is its size.
    const qint64 buffer = reply->readBufferSize();
    if ((kind == TransportFailure::ReceiveTimeout ||
         kind == TransportFailure::DeadlineExceeded) &&
        buffer > 0 && reply->bytesAvailable() >= buffer) {
        kind = TransportFailure::TooLarge;
    }
    // failureKind reads this property before anything else, so the reason given here wins over the
    // OperationCanceledError that Qt reports for any abort.
    reply->setProperty(kFailureProperty, static_cast<int>(kind));
    reply->abort();
}

// A connection that never completes fails as a connect time-out; once the request is
// out, silence longer than the receive time-out between pieces of the answer fails
// as a receive time-out.
void armTimeouts(QNetworkReply* reply, std::chrono::milliseconds connect,
                 std::chrono::milliseconds receive) {
    auto* connectTimer = new QTimer(reply);
    connectTimer->setSingleShot(true);
    auto* receiveTimer = new QTimer(reply);
    receiveTimer->setSingleShot(true);
    QObject::connect(connectTimer, &QTimer::timeout, reply,
                     [reply] { abortWith(reply, TransportFailure::ConnectTimeout); });
    QObject::connect(receiveTimer, &QTimer::timeout, reply,
                     [reply] { abortWith(reply, TransportFailure::ReceiveTimeout); });
    // Any sign of progress ends the connect phase and restarts the receive timer. The receive
    // time-out therefore measures silence between pieces of the answer, not the length of the
    // whole answer.
    auto receiving = [connectTimer, receiveTimer, receive] {
        connectTimer->stop();
        receiveTimer->start(receive);
    };
    QObject::connect(reply, &QNetworkReply::requestSent, reply, receiving);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, receiving);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, receiving);
    // The timers are children of the reply and die with it; stopping them here ends the timing as
    // soon as the answer is complete.
    QObject::connect(reply, &QNetworkReply::finished, reply, [connectTimer, receiveTimer] {
        connectTimer->stop();
        receiveTimer->stop();
    });
    connectTimer->start(connect);
}

std::optional<int> httpStatus(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return std::nullopt;
    }
    return status.toInt();
}

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

// 3xx statuses reach the caller as answers, because _prepare turns off redirect following.
bool isRedirectStatus(int status) {
    return status >= 300 && status <= 399;
}

// The size limit is checked as each piece arrives (and against the announced length before
// the first), so an answer past it is cut off while it is still coming, never kept whole.
// The deadline bounds the whole call, however steadily its answer trickles in.
void armBounds(QNetworkReply* reply, qint64 successLimit, qint64 errorLimit,
               std::optional<std::chrono::milliseconds> deadline) {
    if (deadline) {
        auto* deadlineTimer = new QTimer(reply);
        deadlineTimer->setSingleShot(true);
        QObject::connect(deadlineTimer, &QTimer::timeout, reply,
                         [reply] { abortWith(reply, TransportFailure::DeadlineExceeded); });
        QObject::connect(reply, &QNetworkReply::finished, deadlineTimer, &QTimer::stop);
        deadlineTimer->start(*deadline);
    }
    // A negative limit means no limit; with neither limit set, only the deadline applies.
    if (successLimit < 0 && errorLimit < 0) {
        return;
    }
    if (successLimit >= 0) {
        // Qt's network thread reads ahead of us without end unless the reply's buffer is
        // bounded: with room for one byte past the limit, an answer too large stops arriving
        // there and is cut off below, while one within the limit arrives whole.
        reply->setReadBufferSize(std::max(successLimit, errorLimit) + 1);
    }
    auto check = [reply, successLimit, errorLimit] {
        const auto status = httpStatus(reply);
        // Before the headers arrive, and for any 2xx status, the success limit applies. Example: a
        // 404 whose announced length is 100000, with an error limit of 65536, is aborted as
        // TooLarge before any of its body is read.
        const qint64 limit = status && !isSuccessStatus(*status) ? errorLimit : successLimit;
        if (limit < 0) {
            return;
        }
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((announced.isValid() && announced.toLongLong() > limit) ||
            reply->bytesAvailable() > limit) {
            abortWith(reply, TransportFailure::TooLarge);
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
}

// A failure we caused ourselves by cutting the answer short: whatever status came first
// belongs to an answer that never arrived whole, so it says nothing of the outcome.
bool cutShort(TransportFailure kind) {
    switch (kind) {
        case TransportFailure::ConnectTimeout:
        case TransportFailure::SendTimeout:
        case TransportFailure::ReceiveTimeout:
        case TransportFailure::DeadlineExceeded:
        case TransportFailure::TooLarge:
            return true;
        default:
            return false;
    }
}

// Both are needed: a 3xx with no Qt error still counts as a failure here.
bool succeeded(QNetworkReply* reply) {
    const auto status = httpStatus(reply);
    return reply->error() == QNetworkReply::NoError && status && isSuccessStatus(*status);
}

TransportFailure failureKind(QNetworkReply* reply) {
    const QVariant marked = reply->property(kFailureProperty);
    if (marked.isValid()) {
        return static_cast<TransportFailure>(marked.toInt());
    }
    // A non-2xx status with no reason of our own stored is BadResponse, whatever error code Qt
    // gives.
    if (const auto status = httpStatus(reply); status && !isSuccessStatus(*status)) {
        return TransportFailure::BadResponse;
    }
    switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            return TransportFailure::ConnectionError;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
            return TransportFailure::ConnectTimeout;
        case QNetworkReply::SslHandshakeFailedError:
            return TransportFailure::BadCertificate;
        case QNetworkReply::OperationCanceledError:
            return TransportFailure::Cancelled;
        default:
            return TransportFailure::Unknown;
    }
}

// A phone number keeps its first three and last four digits: enough to tell calls apart,
// too little to call a customer.
QString maskPhones(const QString& text) {
    // Example: 12345678901 becomes 123****8901. The lookarounds leave a longer run of digits, such
    // as a 12-digit number, untouched.
    static const QRegularExpression phone(QStringLiteral("(?<!\\d)(\\d{3})\\d{4}(\\d{4})(?!\\d)"));
    QString masked = text;
    masked.replace(phone, QStringLiteral("\\1****\\2"));
    return masked;
}

bool isPhoneKey(const std::string& key) {
    // Substring match on the key: "phone", "mobile_no" and "customer_phone" all count.
    return key.find("phone") != std::string::npos || key.find("mobile") != std::string::npos;
}

// Secrets never reach the log, wherever they sit in a body; phone numbers only masked.
void redact(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto& [key, element] : value.items()) {
            // Only exact key names are matched, and their value is replaced whatever type it has,
            // object included.
            if (key == "password" || key == "token") {
                element = "***";
            } else if (isPhoneKey(key) && (element.is_string() || element.is_number())) {
                // A numeric phone is turned into text first so the pattern can match it; the
                // masked value is stored as a string.
                element = maskPhones(jsonText(element)).toStdString();
            } else {
                redact(element);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            redact(element);
        }
    }
}

QString loggableBody(const QByteArray& body) {
    if (body.isEmpty()) {
        return QStringLiteral("(empty)");
    }
    // A body that does not parse as JSON is logged as raw text. It is cut to the limit before
    // masking, so a huge body is never converted whole.
    auto parsed = parseJsonBounded(body.constData(), body.constData() + body.size());
    QString text;
    if (!parsed.is_discarded()) {
        redact(parsed);
        text = QString::fromStdString(
            parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
        text = maskPhones(QString::fromUtf8(body.left(kLoggedBodyLimit)));
    }
    if (text.size() > kLoggedBodyLimit) {
        // The suffix reports the raw body's size in bytes, not the text's length.
        text = text.left(kLoggedBodyLimit) + QStringLiteral("…(%1 bytes)").arg(body.size());
    }
    return text;
}

QString headerLine(const QByteArray& name, const QByteArray& value) {
    const bool secret = name.compare("Authorization", Qt::CaseInsensitive) == 0;
    return QString::fromLatin1(name) + QStringLiteral(": ") +
           (secret ? QStringLiteral("***") : QString::fromUtf8(value));
}

int portOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https")  ? 443
                    : scheme == QLatin1String("http") ? 80
                                                      : -1);
}

nlohmann::json parseBody(const QByteArray& body, bool* tooDeep = nullptr) {
    return parseJsonBounded(body.constData(), body.constData() + body.size(), tooDeep);
}

}  // namespace

ApiClient::ApiClient(AppConfig config, TokenSource token, ApiClientOptions options, QObject* parent)
    : QObject(parent),
      _config(std::move(config)),
      _token(std::move(token)),
      _options(std::move(options)),
      _base(QUrl(_config.baseUrl)),
      _network(new QNetworkAccessManager(this)) {
    // With auto-delete off, a reply lives until something deletes it. _request and getRaw hand
    // theirs to deleteLater; a reply from startGet stays a child of the manager until its holder
    // deletes it.
    _network->setAutoDeleteReplies(false);
}

ApiClient::~ApiClient() {
    // Requests still under way fail now, as cancelled: whoever awaits them resumes and
    // unwinds instead of waiting forever on a reply that is about to be deleted.
    for (QNetworkReply* reply : _network->findChildren<QNetworkReply*>()) {
        abortWith(reply, TransportFailure::Cancelled);
    }
}

QUrl ApiClient::urlFor(const QString& path, const nlohmann::json& query) const {
    QString base = _config.baseUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    QUrl url(base + path);
    if (query.is_object() && !query.empty()) {
        QUrlQuery urlQuery(url);
        for (const auto& [key, value] : query.items()) {
            const QString name = QString::fromStdString(key);
            // Null values add no parameter, and arrays repeat the name once per element:
            // {"ids":[1,2]} becomes ids=1&ids=2.
            if (value.is_null()) {
                continue;
            }
            if (value.is_array()) {
                for (const auto& element : value) {
                    urlQuery.addQueryItem(name, jsonText(element));
                }
            } else {
                urlQuery.addQueryItem(name, jsonText(value));
            }
        }
        url.setQuery(urlQuery);
    }
    return url;
}

bool ApiClient::isServiceUrl(const QUrl& url) const {
    // Scheme, host and port decide the match; the path is not compared, so any path on the
    // service's origin counts.
    return url.scheme().compare(_base.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(_base.host(), Qt::CaseInsensitive) == 0 &&
           portOf(url) == portOf(_base);
}

QNetworkRequest ApiClient::_prepare(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // A redirect would carry the token, and a POST's body with it, wherever the answer points;
    // every redirect comes back to the caller as it is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The token goes to the service alone, never to another host (a download mirror).
    const auto token = _token ? _token() : std::nullopt;
    if (token && !token->isEmpty() && isServiceUrl(url)) {
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    }
    if (!_options.extraCaCertificates.isEmpty()) {
        // A copy of the default configuration is made per request, so the extra certificates never
        // change the process-wide default.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(_options.extraCaCertificates);
        request.setSslConfiguration(ssl);
    }
    return request;
}

QNetworkReply* ApiClient::_send(const QByteArray& verb, const QNetworkRequest& request,
                                const QByteArray& body, CancelToken* cancel, const Bounds& bounds,
                                std::optional<std::chrono::milliseconds> receiveTimeout) {
    if (_config.isLocal()) {
        _logRequest(verb, request, body);
    }
    QNetworkReply* reply = nullptr;
    // GET and DELETE go out without a body; every other verb goes through sendCustomRequest and
    // carries the body.
    if (verb == "GET") {
        reply = _network->get(request);
    } else if (verb == "DELETE") {
        reply = _network->deleteResource(request);
    } else {
        reply = _network->sendCustomRequest(request, verb, body);
    }
    // A per-call receive time-out replaces the one in the options for this request only.
    armTimeouts(reply, _options.connectTimeout, receiveTimeout.value_or(_options.receiveTimeout));
    armBounds(reply, bounds.successLimit, bounds.errorLimit, bounds.deadline);
    if (cancel) {
        if (cancel->isCancelled()) {
            // The abort is deferred by a zero timer, so it happens after _send has returned the
            // reply and the caller can await it.
            QTimer::singleShot(0, reply,
                               [reply] { abortWith(reply, TransportFailure::Cancelled); });
        } else {
            // The reply is the context of this connection, so the connection goes away when the
            // reply is destroyed.
            connect(cancel, &CancelToken::cancelled, reply,
                    [reply] { abortWith(reply, TransportFailure::Cancelled); });
        }
    }
    return reply;
}

ApiClient::Bounds ApiClient::_boundsFor(AnswerSize size) const {
    // Only Catalogue answers get the large limit and the large deadline; every other size gets the
    // standard ones. The error limit is the same for both.
    const bool large = size == AnswerSize::Catalogue;
    return Bounds{large ? _options.largeAnswerLimit : _options.answerLimit,
                  _options.errorAnswerLimit,
                  large ? _options.largeCallDeadline : _options.callDeadline};
}

QString ApiClient::tooLargeText() {
    return QStringLiteral("服务返回异常（内容过大）");
}

QString ApiClient::redirectText() {
    return QStringLiteral("服务地址异常，请联系管理员");
}

QString ApiClient::malformedText() {
    return QStringLiteral("服务返回异常");
}

QByteArray ApiClient::newIdempotencyKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
}

QCoro::Task<nlohmann::json> ApiClient::postOnce(QString path, nlohmann::json data,
                                                QByteArray idempotencyKey) {
    QByteArray payload;
    // Null data sends an empty body, not the text "null".
    if (!data.is_null()) {
        payload = QByteArray::fromStdString(data.dump());
    }
    return _postOnce(std::move(path), std::move(payload), std::move(idempotencyKey));
}

QCoro::Task<nlohmann::json> ApiClient::_postOnce(QString path, QByteArray payload,
                                                 QByteArray idempotencyKey) {
    const nlohmann::json envelope =
        co_await _request(QByteArrayLiteral("POST"), urlFor(path), std::move(payload), nullptr,
                          std::move(idempotencyKey));
    // _request has already made sure the envelope is an object, so value() can read it; a missing
    // "data" field gives null.
    co_return envelope.value("data", nlohmann::json());
}

QCoro::Task<nlohmann::json> ApiClient::_request(QByteArray verb, QUrl url, QByteArray payload,
                                                CancelToken* cancel, QByteArray idempotencyKey,
                                                AnswerSize size) {
    QNetworkRequest request = _prepare(url);
    if (verb == "POST") {
        // Qt sends a request again by itself when the connection closes before any answer,
        // a POST too. One key per call lets the service carry out a repeat only once.
        request.setRawHeader("Idempotency-Key",
                             idempotencyKey.isEmpty() ? newIdempotencyKey() : idempotencyKey);
    }
    // The reply is released through deleteLater both on the normal path and when an exception
    // leaves the coroutine.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        _send(verb, request, payload, cancel, _boundsFor(size)),
        [](QNetworkReply* r) { r->deleteLater(); });
    // With QCoro, awaiting the reply resumes this coroutine once the reply has finished, however
    // it finished.
    co_await reply.get();
    QByteArray bytes = bodyOf(reply.get());
    if (_config.isLocal()) {
        _logResponse(verb, reply.get(), bytes);
    }
    if (!succeeded(reply.get())) {
        throw failureOf(reply.get(), bytes);
    }
    // The reply goes before parsing, and the raw bytes go right after it, so a large answer is not
    // held twice.
    reply.reset();
    bool tooDeep = false;
    nlohmann::json body = parseBody(bytes, &tooDeep);
    bytes = QByteArray();
    if (tooDeep) {
        // No status code: for a call that moves money, an answer nobody can read leaves the
        // outcome unknown.
        throw ApiException(malformedText());
    }
    // _unwrap throws when the envelope's code is not zero.
    co_return _unwrap(std::move(body));
}

QCoro::Task<ApiList> ApiClient::getList(QString path, nlohmann::json query, CancelToken* cancel,
                                        AnswerSize size) {
    nlohmann::json envelope = co_await _request(QByteArrayLiteral("GET"), urlFor(path, query),
                                                QByteArray(), cancel, QByteArray(), size);
    ApiList list;
    // Moved, not copied: a catalogue of 20 000 products is a tree of tens of megabytes.
    if (auto it = envelope.find("data"); it != envelope.end() && it->is_array()) {
        // The array is moved out of the envelope through get_ref.
        list.items = std::move(it->get_ref<nlohmann::json::array_t&>());
    }
    // The total comes from the envelope when present; otherwise it is the number of items
    // received.
    list.total = _listTotal(envelope, static_cast<qint64>(list.items.size()));
    co_return list;
}

QCoro::Task<nlohmann::json> ApiClient::getData(QString path, nlohmann::json query,
                                               CancelToken* cancel) {
    nlohmann::json envelope =
        co_await _request(QByteArrayLiteral("GET"), urlFor(path, query), QByteArray(), cancel);
    // "data" may be of any JSON type; when it is missing, the result is null.
    if (auto it = envelope.find("data"); it != envelope.end()) {
        co_return std::move(*it);
    }
    co_return nlohmann::json();
}

QCoro::Task<nlohmann::json> ApiClient::postData(QString path, nlohmann::json data,
                                                CancelToken* cancel) {
    QByteArray payload;
    if (!data.is_null()) {
        payload = QByteArray::fromStdString(data.dump());
    }
    return _post(std::move(path), std::move(payload), cancel);
}

QCoro::Task<nlohmann::json> ApiClient::_post(QString path, QByteArray payload,
                                             CancelToken* cancel) {
    const nlohmann::json envelope =
        co_await _request(QByteArrayLiteral("POST"), urlFor(path), std::move(payload), cancel);
    co_return envelope.value("data", nlohmann::json());
}

QCoro::Task<> ApiClient::deleteData(QString path, CancelToken* cancel) {
    co_await _request(QByteArrayLiteral("DELETE"), urlFor(path), QByteArray(), cancel);
}

QCoro::Task<ApiClient::RawResponse> ApiClient::getRaw(QUrl url, CancelToken* cancel) {
    return getRaw(std::move(url), cancel, RawGetOptions{});
}

QCoro::Task<ApiClient::RawResponse> ApiClient::getRaw(QUrl url, CancelToken* cancel,
                                                      RawGetOptions options) {
    // The body is not parsed here, but the envelope size limit and deadline still bound it.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        _send(QByteArrayLiteral("GET"), _prepareRaw(url, options), {}, cancel,
              _boundsFor(AnswerSize::Envelope), options.receiveTimeout),
        [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    const QByteArray bytes = bodyOf(reply.get());
    if (_config.isLocal()) {
        _logResponse(QByteArrayLiteral("GET"), reply.get(), bytes, options.anyStatusIsAnswer);
    }
    if (!succeeded(reply.get())) {
        throw failureOf(reply.get(), bytes);
    }
    // succeeded() has already required a status, so the value_or(0) fallback does not occur on
    // this path.
    co_return RawResponse{httpStatus(reply.get()).value_or(0), bytes};
}

QNetworkReply* ApiClient::startGet(const QUrl& url, CancelToken* cancel) {
    return startGet(url, cancel, RawGetOptions{});
}

QNetworkReply* ApiClient::startGet(const QUrl& url, CancelToken* cancel,
                                   const RawGetOptions& options) {
    // No success limit and no read buffer bound, so the caller can stream a large body. Only an
    // error answer is capped, and there is a deadline only when the options give one.
    const Bounds bounds{-1, _options.errorAnswerLimit, options.deadline};
    return _send(QByteArrayLiteral("GET"), _prepareRaw(url, options), {}, cancel, bounds,
                 options.receiveTimeout);
}

QNetworkRequest ApiClient::_prepareRaw(const QUrl& url, const RawGetOptions& options) const {
    QNetworkRequest request = _prepare(url);
    for (const auto& [name, value] : options.headers) {
        request.setRawHeader(name, value);
    }
    return request;
}

TransportFailure ApiClient::failureKindOf(QNetworkReply* reply) {
    return failureKind(reply);
}

ApiException ApiClient::failureOf(QNetworkReply* reply) {
    return failureOf(reply, bodyOf(reply));
}

ApiException ApiClient::failureOf(QNetworkReply* reply, const QByteArray& body) {
    const TransportFailure kind = failureKind(reply);
    // For a cut-short failure, the status and the partial body are dropped. Example: a 200 whose
    // body passes the limit becomes TooLarge with no status, so its message is tooLargeText.
    const auto status = cutShort(kind) ? std::nullopt : httpStatus(reply);
    return _toApiException(kind, status, status ? body : QByteArray());
}

nlohmann::json ApiClient::_unwrap(nlohmann::json body) {
    if (!body.is_object()) {
        throw ApiException(QStringLiteral("服务端返回格式异常"));
    }
    const nlohmann::json code = body.value("code", nlohmann::json());
    // A missing or null code counts as success, and so does any numeric zero (0 or 0.0). A string
    // "0" does not.
    if (code.is_null() || (code.is_number() && code.get<double>() == 0.0)) {
        return body;
    }
    const nlohmann::json msg = body.value("msg", nlohmann::json());
    const QString message = msg.is_null() ? QStringLiteral("请求失败") : jsonText(msg);
    std::optional<qint64> integerCode;
    if (code.is_number_integer()) {
        integerCode = code.get<qint64>();
    }
    // Only an integer code is carried into the exception; a code such as "E1" gives none.
    throw ApiException(message, integerCode, integerCode);
}

ApiException ApiClient::_toApiException(TransportFailure kind, std::optional<int> status,
                                        const QByteArray& body) {
    const std::optional<qint64> statusCode = status ? std::optional<qint64>(*status) : std::nullopt;
    // A redirect is reported as one, whatever its body says.
    if (status && isRedirectStatus(*status)) {
        return ApiException(redirectText(), statusCode);
    }
    if (kind == TransportFailure::TooLarge) {
        return ApiException(tooLargeText(), statusCode);
    }
    if (status) {
        const nlohmann::json decoded = parseBody(body);
        if (decoded.is_object()) {
            // "msg" is preferred; "error" is read only when "msg" is missing or null.
            nlohmann::json text = decoded.value("msg", nlohmann::json());
            if (text.is_null()) {
                text = decoded.value("error", nlohmann::json());
            }
            if (!text.is_null()) {
                const nlohmann::json code = decoded.value("code", nlohmann::json());
                std::optional<qint64> integerCode;
                // A server error is no refusal, whatever its body says: the work may have been
                // done before it broke (see ApiException::outcomeUnknown).
                if (code.is_number_integer() && *status < 500) {
                    integerCode = code.get<qint64>();
                }
                return ApiException(jsonText(text), statusCode, integerCode);
            }
        }
    }
    // Reached when there is no status, or no readable message in the body; the message then
    // depends on the kind of failure.
    switch (kind) {
        case TransportFailure::ConnectTimeout:
        case TransportFailure::SendTimeout:
        case TransportFailure::ReceiveTimeout:
        case TransportFailure::DeadlineExceeded:
            return ApiException(QStringLiteral("请求超时，请检查网络"), statusCode);
        case TransportFailure::ConnectionError:
            return ApiException(QStringLiteral("无法连接服务器，请检查网络"), statusCode);
        case TransportFailure::BadCertificate:
        case TransportFailure::BadResponse:
        case TransportFailure::Cancelled:
        case TransportFailure::TooLarge:
        case TransportFailure::Unknown:
            break;
    }
    // Example: a 404 with a body that is not JSON gives "请求失败(404)"; a failure with no status
    // shows "-".
    const QString shown = status ? QString::number(*status) : QStringLiteral("-");
    return ApiException(QStringLiteral("请求失败(%1)").arg(shown), statusCode);
}

qint64 ApiClient::_listTotal(const nlohmann::json& envelope, qint64 itemCount) {
    // "total_count" wins over "total". A numeric string such as "120" parses to 120; any other
    // value falls back to the item count.
    nlohmann::json value = envelope.value("total_count", nlohmann::json());
    if (value.is_null()) {
        value = envelope.value("total", nlohmann::json());
    }
    if (value.is_null()) {
        return itemCount;
    }
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    bool ok = false;
    const qint64 parsed = jsonText(value).toLongLong(&ok);
    return ok ? parsed : itemCount;
}

void ApiClient::_log(const QString& line, QtMsgType level) const {
    // A sink receives every line, whatever its level.
    if (_options.logSink) {
        _options.logSink(line);
    } else if (level == QtWarningMsg) {
        qCWarning(lcApi).noquote() << line;
    } else {
        qCInfo(lcApi).noquote() << line;
    }
}

bool ApiClient::_logs(QtMsgType level) const {
    // A large answer's line takes a parse and a copy; nobody reads it when the level is off.
    return _options.logSink ||
           (level == QtWarningMsg ? lcApi().isWarningEnabled() : lcApi().isInfoEnabled());
}

void ApiClient::_logRequest(const QByteArray& verb, const QNetworkRequest& request,
                            const QByteArray& body) const {
    // Checked before the headers and body are formatted, so nothing is built when nobody reads the
    // line.
    if (!_logs(QtInfoMsg)) {
        return;
    }
    QStringList headers;
    for (const QByteArray& name : request.rawHeaderList()) {
        headers << headerLine(name, request.rawHeader(name));
    }
    _log(QStringLiteral("--> %1 %2\n    headers: %3\n    body: %4")
             .arg(QString::fromLatin1(verb), maskPhones(request.url().toString()),
                  headers.join(QLatin1String("; ")), loggableBody(body)));
}

void ApiClient::_logResponse(const QByteArray& verb, QNetworkReply* reply, const QByteArray& body,
                             bool anyStatusIsAnswer) const {
    const auto status = httpStatus(reply);
    // No status means the transport failed before any answer came.
    if (!status) {
        _log(QStringLiteral("<-- %1 %2 failed: %3")
                 .arg(QString::fromLatin1(verb), maskPhones(reply->url().toString()),
                      reply->errorString()),
             // A request we called off ourselves did not fail.
             failureKind(reply) == TransportFailure::Cancelled ? QtInfoMsg : QtWarningMsg);
        return;
    }
    // With anyStatusIsAnswer set, a non-2xx status is logged at info level, as an answer rather
    // than a failure.
    const bool failed = !isSuccessStatus(*status) && !anyStatusIsAnswer;
    if (!_logs(failed ? QtWarningMsg : QtInfoMsg)) {
        return;
    }
    QStringList headers;
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        headers << headerLine(name, value);
    }
    _log(QStringLiteral("<-- %1 %2 %3\n    headers: %4\n    body: %5")
             .arg(QString::number(*status), QString::fromLatin1(verb),
                 maskPhones(reply->url().toString()),
                  headers.join(QLatin1String("; ")), loggableBody(body)),
         failed ? QtWarningMsg : QtInfoMsg);
}
