/*
 * Runs a scripted HTTP or HTTPS service on a loopback port for client tests. Tests register
 * replies per method and path (exact, or a prefix ending in "*"), and every incoming request is
 * recorded first, with lowercase headers, a query parsed from the raw target and the JSON body
 * when there is one. A reply can be delayed, streamed from head, fill and tail pieces, or turned
 * into a dropped connection by shutting down the matching socket. Stopping wakes every delayed or
 * paused answer and shuts down idle connections so the server thread can be joined.
 * BlackholeListener and `unusedLoopbackPort` give addresses where connecting hangs or is refused.
 */
#include "support/fake_service.h"

#include <QFile>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

// Enough for Qt's six connections per host plus slow (delayed) answers to other clients.
constexpr size_t kWorkerThreads = 16;

// Used to store header names in lowercase, so lookups do not depend on how the client spelled
// them.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Methods are stored in uppercase, so routes set with "get" still match a GET request.
std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// MALLPOS_TEST_DATA_DIR comes from the build; the TLS files sit in its "tls" subfolder.
std::string tlsFile(const char* name) {
    return std::string(MALLPOS_TEST_DATA_DIR) + "/tls/" + name;
}

QByteArray readFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // A missing file throws with its path rather than returning empty data.
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path);
    }
    return file.readAll();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // -1 marks a character that is not a hex digit.
    return -1;
}

// Form decoding: "+" is a space, as every server of the service's kind reads it, so a client
// that leaves a literal "+" unescaped is caught here too.
std::string decodeQueryPart(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Only the query of the target: httplib also merges form bodies into its parameters.
std::multimap<std::string, std::string> parseQuery(const std::string& target) {
    std::multimap<std::string, std::string> query;
    const auto mark = target.find('?');
    if (mark == std::string::npos) {
        return query;
    }
    // The fragment, if any, is cut off; without a "#" the length is huge and substr simply takes
    // the rest of the target.
    const std::string text = target.substr(mark + 1, target.find('#', mark) - mark - 1);
    size_t start = 0;
    // The `<=` visits the empty piece after a trailing "&"; empty pieces are skipped, so "a=1&&b"
    // yields a = "1" and b = "".
    while (start <= text.size()) {
        auto end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            // A pair with no "=" is recorded with an empty value.
            const auto equals = pair.find('=');
            query.emplace(decodeQueryPart(pair.substr(0, equals)),
                          equals == std::string::npos ? std::string()
                                                      : decodeQueryPart(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    return query;
}

// httplib adds these to the request's headers; the client never sent them.
bool addedByServer(const std::string& lowerName) {
    return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
           lowerName == "local_port";
}

RecordedRequest record(const httplib::Request& req) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.target = req.target;
    recorded.query = parseQuery(req.target);
    for (const auto& [name, value] : req.headers) {
        const std::string lower = lowerCase(name);
        // Only headers the client itself sent are recorded.
        if (addedByServer(lower)) {
            continue;
        }
        auto [it, inserted] = recorded.headers.emplace(lower, value);
        if (!inserted) {
            // A header sent more than once is joined into one value, e.g. "a, b".
            it->second += ", " + value;
        }
    }
    recorded.body = req.body;
    if (!recorded.body.empty()) {
        // A body that is not JSON leaves `json` untouched; `body` always holds the text.
        auto parsed = nlohmann::json::parse(recorded.body, nullptr, false);
        if (!parsed.is_discarded()) {
            recorded.json = std::move(parsed);
        }
    }
    return recorded;
}

// The error envelope uses the HTTP status as its `code` too.
Reply failure(int status, const std::string& message) {
    return Reply::json({{"code", status}, {"msg", message}}, status);
}

#ifndef _WIN32

std::vector<int> openDescriptors() {
    std::vector<int> fds;
#ifdef __linux__
    // On Linux the open descriptors are listed from /proc/self/fd; the listing's own descriptor is
    // among them but fails the later checks.
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            if (std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) {
                fds.push_back(std::atoi(entry->d_name));
            }
        }
        closedir(dir);
        return fds;
    }
#endif
    // Elsewhere every number below 1024 is tried; numbers that are not open descriptors fail to be
    // duplicated and are skipped.
    for (int fd = 0; fd < 1024; ++fd) {
        fds.push_back(fd);
    }
    return fds;
}

bool isServerConnection(int fd, int localPort, int remotePort) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t size = sizeof local;
    // Only IPv4 sockets bound to the service's port qualify.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != localPort) {
        return false;
    }
    size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        return false;  // the listening socket, or not connected
    }
    // A negative remotePort accepts any peer, which `_stop` uses to close every connection of the
    // port.
    return remotePort < 0 || ntohs(peer.sin_port) == remotePort;
}

// httplib gives a handler no access to its socket, so the socket is found among the process's
// descriptors by its addresses (the service's port here, the client's port there) and shut
// down: the client gets a FIN and not one byte, and httplib's own answer then fails to send.
// Returns how many connections were shut down; remotePort < 0 takes every one of the port.
int shutdownConnections(int localPort, int remotePort) {
    int count = 0;
    for (const int fd : openDescriptors()) {
        // The duplicate pins the socket: should another thread close `fd` and reuse the
        // number meanwhile, the checks and the shutdown still concern one and the same socket.
        const int pinned = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (pinned < 0) {
            continue;
        }
        // Only a socket that passed the checks and was shut down successfully is counted.
        if (isServerConnection(pinned, localPort, remotePort) && shutdown(pinned, SHUT_RDWR) == 0) {
            ++count;
        }
        // Closing the duplicate leaves the original descriptor open; the shutdown already affects
        // the shared socket.
        close(pinned);
    }
    return count;
}

#else

// On Windows nothing is shut down, so `_drop` always falls back to its 599 reply.
int shutdownConnections(int, int) {
    return 0;
}

#endif

}  // namespace

std::string RecordedRequest::header(const std::string& lowerName) const {
    // The name must be given in lowercase, as the headers are stored that way; an absent header
    // yields an empty string.
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& lowerName) const {
    return headers.count(lowerName) > 0;
}

std::string RecordedRequest::queryValue(const std::string& name) const {
    // An absent name yields an empty string; for a repeated name this is one of its values.
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

Reply Reply::json(const nlohmann::json& body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// The success envelope: code 0, msg "ok", the payload under "data".
Reply Reply::envelope(const nlohmann::json& data) {
    return json({{"code", 0}, {"msg", "ok"}, {"data", data}});
}

// The answer is `body`, then `fillBytes` copies of the reply's fill character, then `tail`,
// produced piece by piece by `_stream`.
Reply Reply::streamed(std::string body, std::size_t fillBytes, std::string tail, int status) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.streamBytes = fillBytes;
    reply.streamTail = std::move(tail);
    return reply;
}

Reply Reply::redirect(int status, const std::string& location) {
    Reply reply;
    reply.status = status;
    // The body is fixed JSON; the Location header carries the target.
    reply.body = R"({"code":0,"msg":"moved"})";
    reply.headers["Location"] = location;
    return reply;
}

Reply Reply::dropped() {
    Reply reply;
    // Nothing else matters: `_serve` checks this before it sets any status or body.
    reply.dropConnection = true;
    return reply;
}

class FakeService::Impl {
public:
    explicit Impl(Options options);
    ~Impl();

    void setRoute(const std::string& method, const std::string& path, Handler handler);
    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    int port() const { return _port; }
    bool https() const { return _https; }

private:
    void _serve(const httplib::Request& req, httplib::Response& res);
    Handler _findRoute(const std::string& method, const std::string& path) const;
    void _drop(const httplib::Request& req, httplib::Response& res);
    void _stream(const Reply& reply, httplib::Response& res);
    void _stop();

    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    // Set once the listening thread returns; both the constructor and `_stop` poll it.
    std::atomic<bool> _listenReturned{false};
    int _port = 0;
    bool _https = false;

    // Guards `_stopping`, `_routes` and `_requests`, and is the lock `_wake` waits with.
    mutable std::mutex _mutex;
    std::condition_variable _wake;  // cuts delays short when stopping
    bool _stopping = false;
    // Keyed by uppercase method and path; a path ending in "*" is a prefix pattern.
    std::map<std::pair<std::string, std::string>, Handler> _routes;
    std::vector<RecordedRequest> _requests;
};

FakeService::Impl::Impl(Options options) : _https(options.https) {
    if (_https) {
        // For HTTPS the certificate and key come from the test data's TLS folder.
        _server = std::make_unique<httplib::SSLServer>(tlsFile("server.pem").c_str(),
                                                       tlsFile("server-key.pem").c_str());
    } else {
        _server = std::make_unique<httplib::Server>();
    }
    if (!_server->is_valid()) {
        throw std::runtime_error("service double: cannot load " + tlsFile("server.pem"));
    }
    // Each server task queue is a pool of kWorkerThreads, so delayed answers do not starve other
    // clients.
    _server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    _server->set_keep_alive_timeout(options.keepAliveTimeout.count());
    _server->set_write_timeout(options.writeTimeout);
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        _serve(req, res);
    };
    // Every method goes to `_serve`, so unscripted requests are recorded and answered with the
    // double's own 404 envelope.
    _server->Get(".*", serve);
    _server->Post(".*", serve);
    _server->Put(".*", serve);
    _server->Patch(".*", serve);
    _server->Delete(".*", serve);
    _server->Options(".*", serve);

    _port = _server->bind_to_any_port("127.0.0.1");
    if (_port <= 0) {
        throw std::runtime_error("service double: cannot bind a loopback port");
    }
    _thread = std::thread([this] {
        _server->listen_after_bind();
        _listenReturned = true;
    });
    // Waits until the server runs, or until listening has already ended, which means it failed to
    // start.
    while (!_server->is_running() && !_listenReturned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!_server->is_running()) {
        _thread.join();
        throw std::runtime_error("service double: the server did not start");
    }
}

FakeService::Impl::~Impl() {
    _stop();
}

void FakeService::Impl::_stop() {
    {
        std::lock_guard lock(_mutex);
        // Set under the lock so a waiter checking its predicate cannot miss the change before
        // `notify_all`.
        _stopping = true;
    }
    _wake.notify_all();
    _server->stop();
    // Idle keep-alive connections would hold their worker for the whole keep-alive time;
    // closing them lets the workers end at once. Repeated, as a connection accepted just
    // before the stop may only now have its descriptor.
    while (!_listenReturned) {
        // Repeated until the listening thread returns, for connections accepted during the stop.
        shutdownConnections(_port, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    _thread.join();
}

void FakeService::Impl::setRoute(const std::string& method, const std::string& path,
                                 Handler handler) {
    std::lock_guard lock(_mutex);
    // Setting a route again replaces the handler; the path is kept as given.
    _routes[{upperCase(method), path}] = std::move(handler);
}

std::vector<RecordedRequest> FakeService::Impl::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

void FakeService::Impl::clearRequests() {
    std::lock_guard lock(_mutex);
    _requests.clear();
}

FakeService::Handler FakeService::Impl::_findRoute(const std::string& method,
                                                   const std::string& path) const {
    if (const auto exact = _routes.find({method, path}); exact != _routes.end()) {
        return exact->second;
    }
    const Handler* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [key, handler] : _routes) {
        const auto& pattern = key.second;
        if (key.first != method || pattern.empty() || pattern.back() != '*') {
            continue;
        }
        const auto prefix = std::string_view(pattern).substr(0, pattern.size() - 1);
        // A lone "*" has an empty prefix and matches any path, but only when no longer prefix
        // matches.
        if (path.starts_with(prefix) && (best == nullptr || prefix.size() > bestLength)) {
            best = &handler;
            bestLength = prefix.size();
        }
    }
    // An empty Handler means no route; `_serve` answers that with 404.
    return best != nullptr ? *best : Handler();
}

void FakeService::Impl::_serve(const httplib::Request& req, httplib::Response& res) {
    // Recorded before routing, so unscripted requests and requests that are later dropped still
    // show up in `requests()`.
    const RecordedRequest recorded = record(req);
    Handler handler;
    {
        std::lock_guard lock(_mutex);
        _requests.push_back(recorded);
        // The handler is copied under the lock and called after it is released, so a slow handler
        // does not hold up other requests.
        handler = _findRoute(recorded.method, recorded.path);
    }
    Reply reply;
    if (!handler) {
        reply = failure(404, "not scripted: " + recorded.method + " " + recorded.path);
    } else {
        try {
            reply = handler(recorded);
        } catch (const std::exception& e) {
            // A throwing handler becomes a 500 envelope with the exception text instead of ending
            // the worker.
            reply = failure(500, std::string("scripted handler threw: ") + e.what());
        }
    }
    if (reply.delay.count() > 0) {
        std::unique_lock lock(_mutex);
        // The predicate returns true when the double is stopping, so a delayed answer is dropped
        // rather than sent late.
        if (_wake.wait_for(lock, reply.delay, [this] { return _stopping; })) {
            lock.unlock();
            _drop(req, res);
            return;
        }
    }
    if (reply.dropConnection) {
        _drop(req, res);
        return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name, value);
    }
    // A streamed reply sends its body through a content provider, not with set_content.
    if (reply.streamBytes > 0) {
        _stream(reply, res);
        return;
    }
    res.set_content(reply.body, reply.contentType);
}

void FakeService::Impl::_stream(const Reply& reply, httplib::Response& res) {
    // E.g. body "ab", three fill bytes 'x' and tail "z" give "abxxxz", a total of 6.
    const size_t total = reply.body.size() + reply.streamBytes + reply.streamTail.size();
    // A chunk size of 0 is raised to 1 so the provider always makes progress.
    const size_t chunk = std::max<size_t>(reply.streamChunk, 1);
    // Bytes [offset, offset + n) of head + fill + tail, built piece by piece.
    auto piece = [reply, chunk](size_t offset, size_t wanted) {
        std::string out;
        const size_t n = std::min(wanted, chunk);
        out.reserve(n);
        const size_t head = reply.body.size();
        const size_t fillEnd = head + reply.streamBytes;
        for (size_t at = offset; out.size() < n;) {
            if (at < head) {
                const size_t take = std::min(n - out.size(), head - at);
                out.append(reply.body, at, take);
                at += take;
            } else if (at < fillEnd) {
                const size_t take = std::min(n - out.size(), fillEnd - at);
                out.append(take, reply.streamFill);
                at += take;
            } else {
                const size_t tailAt = at - fillEnd;
                // Past the end the piece stops short; with a fixed length this cannot happen as
                // httplib asks only within the total.
                if (tailAt >= reply.streamTail.size()) {
                    break;
                }
                const size_t take = std::min(n - out.size(), reply.streamTail.size() - tailAt);
                out.append(reply.streamTail, tailAt, take);
                at += take;
            }
        }
        return out;
    };
    // Waits before a piece; false when the double is stopping.
    auto pause = [this, wait = reply.streamPause] {
        if (wait.count() <= 0) {
            return true;
        }
        std::unique_lock lock(_mutex);
        return !_wake.wait_for(lock, wait, [this] { return _stopping; });
    };
    if (reply.announceLength) {
        // With a length announced up front, httplib asks for ranges by offset and length.
        res.set_content_provider(
            total, reply.contentType,
            [piece, pause](size_t offset, size_t length, httplib::DataSink& sink) {
                if (!pause()) {
                    return false;
                }
                const std::string data = piece(offset, length);
                return sink.write(data.data(), data.size());
            });
        return;
    }
    // Without a length the answer is chunked and ends with sink.done() once all `total` bytes are
    // out.
    res.set_chunked_content_provider(
        reply.contentType, [piece, pause, total](size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            if (!pause()) {
                return false;
            }
            const std::string data = piece(offset, total - offset);
            return sink.write(data.data(), data.size());
        });
}

void FakeService::Impl::_drop(const httplib::Request& req, httplib::Response& res) {
    // Only the connection of this very request, identified by its local and remote ports, is shut
    // down.
    if (shutdownConnections(req.local_port, req.remote_port) > 0) {
        return;
    }
    // Never pass a reply off as a dropped connection: make the failure obvious instead.
    std::fprintf(stderr, "service double: could not drop the connection of %s %s\n",
                 req.method.c_str(), req.path.c_str());
    // 599 is the double's own marker status for a drop that did not happen.
    const Reply reply = failure(599, "service double could not drop the connection");
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType);
}

FakeService::FakeService(Options options) : _impl(std::make_unique<Impl>(options)) {}

FakeService::~FakeService() = default;

void FakeService::on(const std::string& method, const std::string& path, Reply reply) {
    // The same reply answers every matching request.
    _impl->setRoute(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeService::on(const std::string& method, const std::string& path, Handler handler) {
    _impl->setRoute(method, path, std::move(handler));
}

void FakeService::on(const std::string& method, const std::string& path,
                     std::vector<Reply> replies) {
    // An empty list throws, since there would be no reply to give.
    if (replies.empty()) {
        throw std::invalid_argument("service double: an empty list of replies");
    }
    auto next = std::make_shared<std::atomic<size_t>>(0);
    _impl->setRoute(method, path, [replies = std::move(replies), next](const RecordedRequest&) {
        // The shared atomic counter gives concurrent requests distinct indexes; past the end the
        // last reply repeats, e.g. with three replies the fourth request gets the third.
        const size_t index = next->fetch_add(1);
        return replies[std::min(index, replies.size() - 1)];
    });
}

std::vector<RecordedRequest> FakeService::requests() const {
    return _impl->requests();
}

std::vector<RecordedRequest> FakeService::requests(const std::string& method,
                                                   const std::string& path) const {
    std::vector<RecordedRequest> matching;
    // Matches by uppercase method and exact path; "*" patterns play no part here.
    const std::string wanted = upperCase(method);
    for (auto& request : _impl->requests()) {
        if (request.method == wanted && request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

void FakeService::clearRequests() {
    _impl->clearRequests();
}

int FakeService::port() const {
    return _impl->port();
}

std::string FakeService::baseUrl() const {
    // The scheme follows the HTTPS option, the host is always 127.0.0.1.
    return std::string(_impl->https() ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port());
}

QString FakeService::qBaseUrl() const {
    return QString::fromStdString(baseUrl());
}

QByteArray FakeService::caCertificatePem() {
    return readFile(caCertificatePath());
}

// The CA certificate that the HTTPS server's certificate is expected to chain to.
std::string FakeService::caCertificatePath() {
    return tlsFile("ca.pem");
}

QByteArray FakeService::untrustedCertificatePem() {
    return readFile(untrustedCertificatePath());
}

// Another CA's certificate, for tests of a client that trusts the wrong authority.
std::string FakeService::untrustedCertificatePath() {
    return tlsFile("other-ca.pem");
}

#ifndef _WIN32

BlackholeListener::BlackholeListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in the address lets the kernel pick a free port, which getsockname then reads back.
    if (_listener < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(_listener, 0) != 0 ||
        getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (_listener >= 0) {
            close(_listener);
        }
        throw std::runtime_error("black hole: cannot listen on loopback");
    }
    _port = ntohs(address.sin_port);
    // With a backlog of 0 the kernel keeps one finished handshake; once it holds one, it drops
    // every further SYN, so later connects keep retrying until their own time-out.
    for (int i = 0; i < 2; ++i) {
        // The fillers are non-blocking, so `connect` returns at once and its result is not needed.
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0) {
            break;
        }
        _fillers.push_back(filler);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (i == 0) {
            // The first connect is given up to 2 seconds to finish its handshake, so the queue is
            // full before the second one and any later connect arrives.
            pollfd connecting{filler, POLLOUT, 0};
            poll(&connecting, 1, 2000);
        }
    }
}

BlackholeListener::~BlackholeListener() {
    // Closing the fillers and then the listener frees the port.
    for (const int filler : _fillers) {
        close(filler);
    }
    close(_listener);
}

int unusedLoopbackPort() {
    // Bound without listening, then released: a connect there is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Binding to port 0 picks a free port; closing the socket releases it without anyone listening
    // there.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = probe >= 0 &&
                       bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (probe >= 0) {
        close(probe);
    }
    // A failure to create or bind the probe throws instead of returning a port.
    if (!bound) {
        throw std::runtime_error("cannot find a free loopback port");
    }
    return ntohs(address.sin_port);
}

#else

BlackholeListener::BlackholeListener() {
    // On Windows a black hole cannot be built, so any test that needs one fails with this message.
    throw std::runtime_error("black hole: not available on this platform");
}

BlackholeListener::~BlackholeListener() = default;

int unusedLoopbackPort() {
    throw std::runtime_error("not available on this platform");
}

#endif

std::string BlackholeListener::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(_port);
}

}  // namespace testsupport
