#pragma once

#include "core/api/api_list.h"
#include "core/config/app_config.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>

class ApiException;
class CancelToken;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

struct ApiClientOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    // Longest wait for response data, counted again from each piece that arrives.
    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(20)};
    // Longest a whole call may take, however steadily its answer trickles in: a service that
    // drips one byte a second never keeps the cashier waiting past this.
    std::chrono::milliseconds callDeadline{std::chrono::seconds(45)};
    // The same for calls that bring a whole catalogue (AnswerSize::Catalogue).
    std::chrono::milliseconds largeCallDeadline{std::chrono::seconds(120)};
    // Largest answer read into memory, checked while it arrives: past it the call fails
    // without waiting for (or keeping) the rest.
    qint64 answerLimit = qint64(4) * 1024 * 1024;
    // The same for a whole catalogue: room for 100 000 products.
    qint64 largeAnswerLimit = qint64(48) * 1024 * 1024;
    // The same for an answer with an error status; nobody reads more than its message.
    qint64 errorAnswerLimit = qint64(64) * 1024;
    // Trusted in addition to the system's authorities (a test service's own CA).
    QList<QSslCertificate> extraCaCertificates;
    // Receives the request log of local builds; by default the developer log.
    std::function<void(const QString&)> logSink;
};

// How a request failed before the service gave an answer we could use.
enum class TransportFailure {
    ConnectTimeout,
    SendTimeout,
    ReceiveTimeout,
    ConnectionError,
    BadCertificate,
    BadResponse,
    Cancelled,
    // The call's overall deadline passed while its answer was still arriving.
    DeadlineExceeded,
    // The answer grew past the call's size limit.
    TooLarge,
    Unknown,
};

// How large an answer a call may bring.
enum class AnswerSize {
    Envelope,   // one record or one page: ApiClientOptions::answerLimit
    Catalogue,  // every product of a shop: ApiClientOptions::largeAnswerLimit
};

// The single client of the merchant service: base address, JSON bodies, time-outs,
// the bearer token, the response envelope and the one error type.
class ApiClient : public QObject {
    Q_OBJECT
public:
    // Returns the signed-in token kept in memory; called before every request.
    using TokenSource = std::function<std::optional<QString>()>;

    ApiClient(AppConfig config, TokenSource token, ApiClientOptions options = {},
              QObject* parent = nullptr);
    ~ApiClient() override;

    const AppConfig& config() const { return _config; }

    QCoro::Task<ApiList> getList(QString path, nlohmann::json query = nlohmann::json::object(),
                                 CancelToken* cancel = nullptr,
                                 AnswerSize size = AnswerSize::Envelope);
    QCoro::Task<nlohmann::json> getData(QString path,
                                        nlohmann::json query = nlohmann::json::object(),
                                        CancelToken* cancel = nullptr);
    QCoro::Task<nlohmann::json> postData(QString path, nlohmann::json data = nullptr,
                                         CancelToken* cancel = nullptr);
    // Sends the body with its keys in the order they were inserted, for services that
    // read the order of keys. A template only so that a braced list still picks the
    // overload above.
    template <typename Body>
        requires std::same_as<std::remove_cvref_t<Body>, nlohmann::ordered_json>
    QCoro::Task<nlohmann::json> postData(QString path, Body&& data,
                                         CancelToken* cancel = nullptr) {
        return _post(std::move(path), QByteArray::fromStdString(data.dump()), cancel);
    }
    QCoro::Task<> deleteData(QString path, CancelToken* cancel = nullptr);
    // A POST that moves money, under the caller's `idempotencyKey`: the same key sent again
    // (the operator confirming the same refund once more after a lost answer) lets the
    // service answer what it did the first time instead of doing it twice.
    QCoro::Task<nlohmann::json> postOnce(QString path, nlohmann::json data, QByteArray idempotencyKey);
    // The same with the body's keys in the order they were inserted.
    template <typename Body>
        requires std::same_as<std::remove_cvref_t<Body>, nlohmann::ordered_json>
    QCoro::Task<nlohmann::json> postOnce(QString path, Body&& data, QByteArray idempotencyKey) {
        return _postOnce(std::move(path), QByteArray::fromStdString(data.dump()),
                         std::move(idempotencyKey));
    }
    // A fresh key for `postOnce`.
    static QByteArray newIdempotencyKey();

    // Raw access for callers that read answers outside the envelope (the update
    // feed, the package download). Same base address, time-outs and token hook. No call of
    // this client follows a redirect: a redirect answer comes back as it is, for callers that
    // check where it leads before following it (the token hook then decides again for the new
    // address).
    struct RawResponse {
        int status = 0;
        QByteArray body;
    };
    // What a raw GET may change of the client's defaults.
    struct RawGetOptions {
        QList<QPair<QByteArray, QByteArray>> headers;  // set after the client's own
        std::optional<std::chrono::milliseconds> receiveTimeout;
        // `startGet` only: an overall deadline (none by default, as its caller reads a
        // stream it can cancel). `getRaw` always has the client's call deadline.
        std::optional<std::chrono::milliseconds> deadline;
        // On: any HTTP status is the answer the caller wants (the service probe only asks
        // whether the service is there), so the request log does not report an error status
        // as a failure. A failure before any answer is reported all the same.
        bool anyStatusIsAnswer = false;
    };
    QCoro::Task<RawResponse> getRaw(QUrl url, CancelToken* cancel = nullptr);
    QCoro::Task<RawResponse> getRaw(QUrl url, CancelToken* cancel, RawGetOptions options);
    // Starts a GET whose reply the caller reads itself (progress, streaming). The
    // reply carries the time-outs and honours `cancel`; turn its failure into an
    // ApiException with `failureOf`. A successful answer's size is the caller's to bound
    // (it streams); an error answer is cut at the error limit.
    QNetworkReply* startGet(const QUrl& url, CancelToken* cancel = nullptr);
    QNetworkReply* startGet(const QUrl& url, CancelToken* cancel, const RawGetOptions& options);
    static ApiException failureOf(QNetworkReply* reply);
    static ApiException failureOf(QNetworkReply* reply, const QByteArray& body);
    // How a finished reply failed, for callers that word failures their own way.
    static TransportFailure failureKindOf(QNetworkReply* reply);

    QUrl urlFor(const QString& path, const nlohmann::json& query = nlohmann::json::object()) const;
    // True when `url` has the scheme, host and port of the service itself.
    bool isServiceUrl(const QUrl& url) const;

    // The envelope rules, public so that they can be checked without a network.
    static nlohmann::json _unwrap(nlohmann::json body);
    static ApiException _toApiException(TransportFailure kind, std::optional<int> status,
                                        const QByteArray& body);
    static qint64 _listTotal(const nlohmann::json& envelope, qint64 itemCount);

    // Texts of the answers no call accepts.
    static QString tooLargeText();   // past the size limit
    static QString redirectText();   // a redirect, never followed
    static QString malformedText();  // nested past the depth limit

private:
    // Limits one reply is read under; a negative limit is none.
    struct Bounds {
        qint64 successLimit = -1;
        qint64 errorLimit = -1;
        std::optional<std::chrono::milliseconds> deadline;
    };
    Bounds _boundsFor(AnswerSize size) const;

    // A POST without a key gets a fresh one.
    QCoro::Task<nlohmann::json> _request(QByteArray verb, QUrl url, QByteArray payload,
                                         CancelToken* cancel, QByteArray idempotencyKey = {},
                                         AnswerSize size = AnswerSize::Envelope);
    QCoro::Task<nlohmann::json> _post(QString path, QByteArray payload, CancelToken* cancel);
    QCoro::Task<nlohmann::json> _postOnce(QString path, QByteArray payload,
                                          QByteArray idempotencyKey);
    QNetworkRequest _prepare(const QUrl& url) const;
    QNetworkRequest _prepareRaw(const QUrl& url, const RawGetOptions& options) const;
    QNetworkReply* _send(const QByteArray& verb, const QNetworkRequest& request,
                         const QByteArray& body, CancelToken* cancel, const Bounds& bounds,
                         std::optional<std::chrono::milliseconds> receiveTimeout = {});
    // Failures go to the developer log as warnings, everything else as information.
    void _log(const QString& line, QtMsgType level = QtInfoMsg) const;
    bool _logs(QtMsgType level) const;
    void _logRequest(const QByteArray& verb, const QNetworkRequest& request,
                     const QByteArray& body) const;
    void _logResponse(const QByteArray& verb, QNetworkReply* reply, const QByteArray& body,
                      bool anyStatusIsAnswer = false) const;

    AppConfig _config;
    TokenSource _token;
    ApiClientOptions _options;
    QUrl _base;
    QNetworkAccessManager* _network;
};
