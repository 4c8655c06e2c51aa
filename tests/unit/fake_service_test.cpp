#include "support/fake_service.h"
#include "support/async.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

using testsupport::BlackholeListener;
using testsupport::FakeService;
using testsupport::RecordedRequest;
using testsupport::Reply;
using namespace std::chrono_literals;

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A plain socket shows byte for byte what reached the client, which an HTTP client hides.
class RawConnection {
public:
    // A failed connect is only recorded, not asserted, so the test can make the check itself with
    // ASSERT_TRUE(connected()).
    explicit RawConnection(int port) : _fd(socket(AF_INET, SOCK_STREAM, 0)) {
        timeval limit{5, 0};  // a failure must not hang the suite
        // With this timeout, a recv that waits 5 s returns -1 with a nonzero errno, which _receive
        // stores; closedByServer then reports false instead of blocking forever.
        setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const sockaddr_in address = loopback(port);
        _connected = connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the socket also ends the connection on the server side.
    ~RawConnection() { close(_fd); }

    bool connected() const { return _connected; }

    void send(const std::string& request) {
        // MSG_NOSIGNAL makes writing to a peer that has already closed return an error rather than
        // raise SIGPIPE and kill the test process. A short send fails the assertion; because this
        // function returns void, only send itself returns early.
        ASSERT_EQ(::send(_fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }

    // One response with a Content-Length; whatever arrived when the server closes first.
    std::string readResponse() {
        // Reads until the blank line that ends the headers. If the peer closes or the read times
        // out first, the partial bytes are returned and the buffer is emptied.
        size_t headEnd;
        while ((headEnd = _buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!_receive()) {
                return std::exchange(_buffer, {});
            }
        }
        // The length is honoured only when the header appears before the end of the head, and only
        // in this exact spelling; 16 is the length of "Content-Length: ". Without the header the
        // body length is taken as zero.
        const auto lengthAt = _buffer.find("Content-Length: ");
        const size_t length =
            lengthAt < headEnd ? std::stoul(_buffer.substr(lengthAt + 16)) : size_t{0};
        // Example: the head ends at index 100 and Content-Length is 30, so 100 + 4 + 30 = 134
        // bytes are needed. Anything beyond that stays buffered for the next response on the same
        // connection.
        while (_buffer.size() < headEnd + 4 + length) {
            if (!_receive()) {
                return std::exchange(_buffer, {});
            }
        }
        std::string response = _buffer.substr(0, headEnd + 4 + length);
        _buffer.erase(0, response.size());
        return response;
    }

    // True when the server closed the connection (rather than the read timing out).
    bool closedByServer() {
        // Drains until recv stops returning data. Any bytes that arrive on the way are appended to
        // the buffer, which is why the tests check leftover() afterwards.
        while (_receive()) {
        }
        // recv returning 0 (an orderly close) leaves _lastError at 0. A timeout or any other error
        // leaves a nonzero errno.
        return _lastError == 0;
    }

    const std::string& leftover() const { return _buffer; }

private:
    // Returns false on close or error, so callers can stop looping. Successful reads only ever
    // append to _buffer.
    bool _receive() {
        char chunk[4096];
        const ssize_t received = recv(_fd, chunk, sizeof chunk, 0);
        if (received <= 0) {
            _lastError = received == 0 ? 0 : errno;
            return false;
        }
        _buffer.append(chunk, static_cast<size_t>(received));
        return true;
    }

    int _fd;
    bool _connected = false;
    int _lastError = 0;
    std::string _buffer;
};

// `extra` must consist of whole header lines, each ending in CRLF. The final CRLF ends the head.
// Under HTTP/1.1 the connection stays open afterwards unless `extra` asks for "Connection: close".
std::string getRequest(const std::string& path, const std::string& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Starts a non-blocking connect and reports whether it is still pending after `wait`.
struct ConnectOutcome {
    bool pending = false;
    int error = 0;
};

// An immediate success or an error other than EINPROGRESS is settled at once. Otherwise poll waits
// up to `wait` for the socket to become writable: zero ready sockets means the handshake is still
// pending, and any other result has its outcome read from SO_ERROR (0 on success, for example
// ECONNREFUSED on refusal).
ConnectOutcome connectAndWait(int port, std::chrono::milliseconds wait) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = loopback(port);
    ConnectOutcome outcome;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // connected at once
    } else if (errno != EINPROGRESS) {
        outcome.error = errno;
    } else {
        pollfd connecting{fd, POLLOUT, 0};
        if (poll(&connecting, 1, static_cast<int>(wait.count())) == 0) {
            outcome.pending = true;
        } else {
            socklen_t size = sizeof outcome.error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome.error, &size);
        }
    }
    close(fd);
    return outcome;
}

// Members are constructed in declaration order, so the service is listening before the client
// reads its port.
class FakeServiceTest : public ::testing::Test {
protected:
    FakeService service;
    httplib::Client client{"127.0.0.1", service.port()};
};

TEST_F(FakeServiceTest, AnswersScriptedReplyAndRecordsWhatWasSent) {
    service.on("post", "/api/orders", Reply::envelope({{"order_no", "A1"}}));
    // Without this, httplib could re-encode the target, and the exact-target check below would no
    // longer compare what was written here.
    client.set_url_encode(false);  // the target goes out exactly as written here

    const auto result =
        client.Post("/api/orders?shop_id=7&name=%E5%A5%B6%E8%8C%B6+tea&tag=a&tag=b&empty=",
                    httplib::Headers{{"X-Token", "t-1"}},
                    R"({"amount":12,"price":12.0,"note":"奶茶"})", "application/json");

    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(result->body),
              nlohmann::json({{"code", 0}, {"msg", "ok"}, {"data", {{"order_no", "A1"}}}}));

    // The recording keeps the raw target, the path without its query, and the decoded query pairs.
    // Repeated keys and empty values survive because the query is a multimap.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& sent = requests.front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/orders");
    EXPECT_EQ(sent.target, "/api/orders?shop_id=7&name=%E5%A5%B6%E8%8C%B6+tea&tag=a&tag=b&empty=");
    const std::multimap<std::string, std::string> query{
        {"shop_id", "7"}, {"name", "奶茶 tea"}, {"tag", "a"}, {"tag", "b"}, {"empty", ""}};
    EXPECT_EQ(sent.query, query);
    EXPECT_EQ(sent.queryValue("name"), "奶茶 tea");
    EXPECT_EQ(sent.header("x-token"), "t-1");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // Lookups by the original mixed-case name fail because stored header names are lower case.
    EXPECT_FALSE(sent.hasHeader("X-Token")) << "names are kept in lower case";
    EXPECT_FALSE(sent.hasHeader("remote_addr")) << "only what the client sent";
    // The recorded body is parsed JSON, so 12 and 12.0 stay distinguishable as integer and float.
    EXPECT_TRUE(sent.json["amount"].is_number_integer());
    EXPECT_TRUE(sent.json["price"].is_number_float());
    EXPECT_EQ(sent.json["note"], "奶茶");
}

// The exact route "/cart/special" wins over the wildcard route even though the wildcard was
// registered first. A reply list is served in order and then repeats its last entry, as the third
// "/poll" case shows.
TEST_F(FakeServiceTest, AnswersEachScriptedKindOfReply) {
    service.on("GET", "/teapot",
               Reply{.status = 418,
                     .body = "short and stout",
                     .contentType = "text/plain",
                     .headers = {{"X-Extra", "1"}}});
    service.on("PUT", "/denied", Reply::json({{"code", 401}, {"msg", "登录已过期"}}, 401));
    service.on("DELETE", "/cart/*", Reply::json({{"where", "prefix"}}));
    service.on("DELETE", "/cart/special", Reply::json({{"where", "exact"}}));
    service.on("PATCH", "/echo", [](const RecordedRequest& request) {
        return Reply::json({{"got", request.json["value"]}}, 202);
    });
    service.on("GET", "/throws",
               [](const RecordedRequest&) -> Reply { throw std::runtime_error("boom"); });
    service.on("GET", "/poll",
               std::vector<Reply>{Reply::json({{"n", 1}}), Reply::json({{"n", 2}})});

    struct Case {
        std::string method, path, body;
        int status;
        std::string expectedBody;
    } cases[] = {
        {"GET", "/teapot", "", 418, "short and stout"},
        {"PUT", "/denied", "{}", 401, R"({"code":401,"msg":"登录已过期"})"},
        {"DELETE", "/cart/17", "", 200, R"({"where":"prefix"})"},
        {"DELETE", "/cart/special", "", 200, R"({"where":"exact"})"},
        {"PATCH", "/echo", R"({"value":[1,2]})", 202, R"({"got":[1,2]})"},
        {"GET", "/throws", "", 500, R"({"code":500,"msg":"scripted handler threw: boom"})"},
        {"GET", "/poll", "", 200, R"({"n":1})"},
        {"GET", "/poll", "", 200, R"({"n":2})"},
        {"GET", "/poll", "", 200, R"({"n":2})"},
        {"POST", "/teapot", "{}", 404, R"({"code":404,"msg":"not scripted: POST /teapot"})"},
    };
    // httplib::Request together with client.send allows any method, including PATCH and DELETE,
    // through one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.body = c.body;
        const auto result = client.send(request);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.expectedBody);
    }
    const auto teapotResult = client.Get("/teapot");
    ASSERT_TRUE(teapotResult);
    EXPECT_EQ(teapotResult->get_header_value("Content-Type"), "text/plain");
    EXPECT_EQ(teapotResult->get_header_value("X-Extra"), "1");

    // The one extra request is the GET "/teapot" made after the loop. The unscripted POST and the
    // throwing handler are recorded as well. The method filter is matched whatever its case, so
    // "get" counts the three GETs.
    EXPECT_EQ(service.requests().size(), std::size(cases) + 1) << "unscripted ones too";
    EXPECT_EQ(service.requests("get", "/poll").size(), 3u);
    service.clearRequests();
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(FakeServiceTest, DelaysTheAnswer) {
    service.on("GET", "/slow", Reply{.body = R"({"code":0})", .delay = 150ms});

    const auto started = std::chrono::steady_clock::now();
    const auto result = client.Get("/slow");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // The delay is applied before the answer is sent, so the round trip takes at least as long as
    // the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    EXPECT_EQ(service.requests().size(), 1u) << "recorded on arrival, before the delay";
}

TEST_F(FakeServiceTest, DroppedConnectionClosesWithoutAnyByte) {
    service.on("GET", "/ok", Reply::envelope(1));
    service.on("GET", "/drop", Reply::dropped());
    service.on("GET", "/late-drop", Reply{.delay = 50ms, .dropConnection = true});

    // On a reused keep-alive connection: the earlier answer arrives whole, then nothing more.
    RawConnection reused(service.port());
    // The first request leaves the connection open, so the drop is tested on a connection that has
    // already carried one complete answer.
    ASSERT_TRUE(reused.connected());
    reused.send(getRequest("/ok"));
    EXPECT_NE(reused.readResponse().find(R"({"code":0,"data":1,"msg":"ok"})"), std::string::npos);
    reused.send(getRequest("/drop"));
    // A true result together with an empty leftover means the server closed the connection without
    // sending even a partial status line.
    EXPECT_TRUE(reused.closedByServer());
    EXPECT_EQ(reused.leftover(), "");

    RawConnection fresh(service.port());
    ASSERT_TRUE(fresh.connected());
    // A new connection is used here, and the drop comes only after the 50 ms delay has passed.
    fresh.send(getRequest("/late-drop", "Connection: close\r\n"));
    EXPECT_TRUE(fresh.closedByServer());
    EXPECT_EQ(fresh.leftover(), "");

    EXPECT_EQ(service.requests("GET", "/drop").size(), 1u);
    EXPECT_EQ(service.requests("GET", "/late-drop").size(), 1u);
}

TEST(FakeServiceHttpsTest, AnswersOnlyWhenItsCaIsTrusted) {
    FakeService service({.https = true});
    service.on("GET", "/ping", Reply::envelope("pong"));
    service.on("GET", "/drop", Reply::dropped());
    EXPECT_EQ(service.baseUrl(), "https://127.0.0.1:" + std::to_string(service.port()));

    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        httplib::SSLClient trusting(host, service.port());
        trusting.set_ca_cert_path(FakeService::caCertificatePath().c_str());
        trusting.enable_server_certificate_verification(true);
        const auto answered = trusting.Get("/ping");
        ASSERT_TRUE(answered) << httplib::to_string(answered.error());
        EXPECT_EQ(nlohmann::json::parse(answered->body)["data"], "pong");

        const auto dropped = trusting.Get("/drop");
        // Over TLS, a dropped connection gives httplib no result at all, not an error status.
        EXPECT_FALSE(dropped);
    }

    httplib::SSLClient distrusting("127.0.0.1", service.port());
    distrusting.set_ca_cert_path(FakeService::untrustedCertificatePath().c_str());
    distrusting.enable_server_certificate_verification(true);
    const auto refused = distrusting.Get("/ping");
    // Verification fails during the handshake, before any request is sent. That is why /ping is
    // recorded only twice, once per trusted host.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);
    EXPECT_EQ(service.requests("GET", "/ping").size(), 2u) << "the distrusting client sent none";
}

// The terminal's own client: the CA is trusted through its configuration, never by
// ignoring errors, and a dropped connection is a closed connection, not an HTTP status.
class FakeServiceQtClientTest : public ::testing::Test {
protected:
    // setCaCertificates replaces the default trust list, so only the given PEM is trusted. The
    // reply is parented to the manager so that it is freed together with the fixture. A timed-out
    // wait is recorded as a failure, but the reply is still returned.
    QNetworkReply* get(const FakeService& service, const QString& path,
                       const QByteArray& trustedPem) {
        QNetworkRequest request(QUrl(service.qBaseUrl() + path));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromData(trustedPem));
        request.setSslConfiguration(tls);
        QNetworkReply* reply = network.get(request);
        reply->setParent(&network);
        EXPECT_TRUE(testsupport::waitUntil([reply] { return reply->isFinished(); }));
        return reply;
    }

    QNetworkAccessManager network;
};

TEST_F(FakeServiceQtClientTest, SeesHttpsAnswersDropsAndUntrustedCertificates) {
    FakeService service({.https = true});
    service.on("GET", "/ping", Reply::envelope("pong"));
    service.on("GET", "/drop", Reply::dropped());

    QNetworkReply* answered = get(service, "/ping", FakeService::caCertificatePem());
    EXPECT_EQ(answered->error(), QNetworkReply::NoError) << answered->errorString().toStdString();
    EXPECT_EQ(answered->readAll(), R"({"code":0,"data":"pong","msg":"ok"})");

    QNetworkReply* dropped = get(service, "/drop", FakeService::caCertificatePem());
    EXPECT_EQ(dropped->error(), QNetworkReply::RemoteHostClosedError)
        << dropped->errorString().toStdString();
    // No HTTP status attribute is set because no response line was ever received.
    EXPECT_FALSE(dropped->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());

    QNetworkAccessManager other;  // no TLS session cached from the trusting requests
    QNetworkRequest request(QUrl(service.qBaseUrl() + "/ping"));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(FakeService::untrustedCertificatePem()));
    request.setSslConfiguration(tls);
    // `refused` has no parent and is declared after `other`, so it is destroyed first, while its
    // manager still exists.
    std::unique_ptr<QNetworkReply> refused(other.get(request));
    ASSERT_TRUE(testsupport::waitUntil([&] { return refused->isFinished(); }));
    EXPECT_EQ(refused->error(), QNetworkReply::SslHandshakeFailedError);
}

// Stopping must not wait for either the 30 s delayed answer or the 30 s keep-alive idle
// connection; the check allows 10 s.
TEST_F(FakeServiceQtClientTest, StopsPromptlyWithOpenConnectionsAndPendingDelays) {
    // Both would hold the server's workers for half a minute if stopping waited for them.
    auto service = std::make_unique<FakeService>(FakeService::Options{.keepAliveTimeout = 30s});
    service->on("GET", "/ping", Reply::envelope("pong"));
    service->on("GET", "/stalled", Reply{.body = R"({"code":0})", .delay = 30s});

    QNetworkReply* pending = network.get(QNetworkRequest(QUrl(service->qBaseUrl() + "/stalled")));
    // Waiting until the request is recorded guarantees the handler is already inside its delay
    // when the service is destroyed.
    ASSERT_TRUE(testsupport::waitUntil([&] { return service->requests().size() == 1; }));
    // A second connection, as the first one is busy; it then idles in keep-alive.
    QNetworkReply* idle = get(*service, "/ping", {});
    ASSERT_EQ(idle->error(), QNetworkReply::NoError);

    const auto started = std::chrono::steady_clock::now();
    // Resetting the unique_ptr runs the service's destructor at this point, so the elapsed time
    // measures shutdown alone.
    service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Qt may retry a connection closed without an answer, and then finds nobody listening.
    ASSERT_TRUE(testsupport::waitUntil([&] { return pending->isFinished(); }));
    EXPECT_TRUE(pending->error() == QNetworkReply::RemoteHostClosedError ||
                pending->error() == QNetworkReply::ConnectionRefusedError)
        << pending->errorString().toStdString();
}

// The short 200 ms wait suffices for the blackhole listener because it never completes a
// handshake. The unused port gets 5 s, but it refuses at once.
TEST(BlackholeListenerTest, ConnectHangsWhereAnUnusedPortRefuses) {
    BlackholeListener blackhole;
    // Pending after the wait means no handshake happened at all; a slow machine only makes
    // that more certain.
    const ConnectOutcome hanging = connectAndWait(blackhole.port(), 200ms);
    EXPECT_TRUE(hanging.pending) << "connect ended with error " << hanging.error;

    const ConnectOutcome refused = connectAndWait(testsupport::unusedLoopbackPort(), 5s);
    EXPECT_FALSE(refused.pending);
    EXPECT_EQ(refused.error, ECONNREFUSED);
}

}  // namespace
