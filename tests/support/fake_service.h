#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// One request as the service double received it.
struct RecordedRequest {
    std::string method;                             // upper case: "GET", "POST", ...
    std::string path;                               // decoded, without the query
    std::string target;                             // path and query exactly as sent
    std::multimap<std::string, std::string> query;  // decoded query parameters
    std::map<std::string, std::string> headers;     // lower-case names; repeats joined by ", "
    std::string body;
    nlohmann::json json;  // parsed body; null when empty or not JSON

    std::string header(const std::string& lowerName) const;  // "" when absent
    bool hasHeader(const std::string& lowerName) const;
    // First value of a query parameter; "" when absent.
    std::string queryValue(const std::string& name) const;
};

// What a scripted path answers.
struct Reply {
    int status = 200;
    std::string body{};  // sent as is
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};  // wait before answering (or dropping)
    bool dropConnection = false;         // close the connection without sending a single byte
    std::map<std::string, std::string> headers{};  // extra response headers
    // A body streamed rather than held: `body`, then `streamBytes` bytes of `streamFill`, then
    // `streamTail`, written in pieces of `streamChunk` with `streamPause` before each piece,
    // so a test can send hundreds of megabytes, or one byte a second, without allocating
    // them. Sent chunked (no length announced) unless `announceLength`.
    std::size_t streamBytes = 0;
    char streamFill = ' ';
    std::string streamTail{};
    std::size_t streamChunk = 64 * 1024;
    std::chrono::milliseconds streamPause{0};
    bool announceLength = false;

    static Reply json(const nlohmann::json& body, int status = 200);
    // The service's success envelope: {"code":0,"msg":"ok","data":data}.
    static Reply envelope(const nlohmann::json& data);
    static Reply dropped();
    // `status` with `body`, then `fillBytes` blanks and `tail`, streamed (see streamBytes).
    static Reply streamed(std::string body, std::size_t fillBytes, std::string tail,
                          int status = 200);
    // A redirect to `location`.
    static Reply redirect(int status, const std::string& location);
};

// Declared outside FakeService so that `Options options = {}` works as a default argument.
struct FakeServiceOptions {
    bool https = false;  // serve TLS with the certificate of tests/data/tls (see caCertificatePem)
    // How long an idle keep-alive connection is kept open. Stopping does not wait for it.
    std::chrono::seconds keepAliveTimeout{1};
    // How long the double waits for a client that reads no more of its answer before it gives
    // up and closes the connection. Long, so a client starved of CPU on a loaded machine still
    // meets its own bounds (size, deadline) rather than a cut-off answer.
    std::chrono::seconds writeTimeout{60};
};

// A scriptable stand-in for the merchant service on a loopback port: each test says what a
// method and path answer and reads back what the client sent. Every request is recorded,
// including those to paths nobody scripted, which answer 404
// {"code":404,"msg":"not scripted: <METHOD> <path>"}.
//
// A dropped connection is closed by the server (FIN) before any byte of a response, on the
// same port as every other route, so a client sees exactly what a service that died in the
// middle of a call looks like. Not available on Windows.
class FakeService {
public:
    using Options = FakeServiceOptions;
    using Handler = std::function<Reply(const RecordedRequest&)>;

    explicit FakeService(Options options = {});
    ~FakeService();  // closes open keep-alive connections itself, so it returns promptly
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Scripts what `method` (any case) on `path` answers; a later call for the same method
    // and path replaces the earlier one. A path ending in "*" matches every path starting with
    // what comes before it; an exact path wins over such a prefix, a longer prefix over a
    // shorter one. Handlers run on the server's threads.
    void on(const std::string& method, const std::string& path, Reply reply);
    void on(const std::string& method, const std::string& path, Handler handler);
    // Answers with each reply in turn, then keeps answering with the last one.
    void on(const std::string& method, const std::string& path, std::vector<Reply> replies);

    std::vector<RecordedRequest> requests() const;  // in arrival order; thread-safe
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    void clearRequests();

    int port() const;
    std::string baseUrl() const;  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
    QString qBaseUrl() const;

    // The CA that signed the HTTPS server's certificate (for 127.0.0.1 and localhost).
    static QByteArray caCertificatePem();
    static std::string caCertificatePath();
    // A second, unrelated CA: trusting only this one must make the connection fail.
    static QByteArray untrustedCertificatePem();
    static std::string untrustedCertificatePath();

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

// Listens on loopback but never completes another TCP handshake: its accept queue is full
// of its own connections that nobody accepts, so a client's connect attempt just hangs (for
// connect time-out tests). Linux only.
class BlackholeListener {
public:
    BlackholeListener();
    ~BlackholeListener();
    BlackholeListener(const BlackholeListener&) = delete;
    BlackholeListener& operator=(const BlackholeListener&) = delete;

    int port() const { return _port; }
    std::string baseUrl() const;  // "http://127.0.0.1:<port>"

private:
    int _listener = -1;
    std::vector<int> _fillers;
    int _port = 0;
};

// A loopback port with nothing listening on it: connecting is refused.
int unusedLoopbackPort();

}  // namespace testsupport
