/*
 * Serves each accepted connection through CappedStream, an httplib::Stream that reads the socket
 * through a 4096-byte buffer and counts the bytes each request takes, failing every read once a
 * request reaches kRequestBytes. process_and_close_socket replaces the library's connection loop.
 * It waits for each keep-alive request in short poll slices so that a stopping server is noticed,
 * hands the stream to the library's process_request, and stops after an overrun, an unanswered
 * request, a close or the keep-alive count. While the loop runs, the stream is published in a
 * thread-local pointer, so requestOverran can tell a handler on the same thread that its request
 * was cut off.
 */
#include "sim_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

// How often awaitRequest rechecks whether the server is still running, in milliseconds.
constexpr int kIdleSliceMs = 10;

// Gives poll's result, retrying when a signal interrupts it. A ready descriptor whose revents hold
// none of the asked events, POLLHUP or POLLERR counts as 0, as if it timed out.
int pollFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) == 0) {
        return 0;
    }
    return ready;
}

// Turns the library's seconds and microseconds into a poll timeout clamped to between 1 ms and one
// day. For example, 5 s and 500000 us give 5500, and 0 and 0 give 1.
int milliseconds(time_t sec, time_t usec) {
    const auto total = static_cast<long long>(sec) * 1000 + static_cast<long long>(usec) / 1000;
    return static_cast<int>(std::clamp<long long>(total, 1, 24LL * 3600 * 1000));
}

// Other address families leave ip empty and port unchanged.
void describe(const sockaddr_storage& address, std::string& ip, int& port) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
        port = ntohs(v6.sin6_port);
    }
    ip = text.data();
}

// One connection, read through a small buffer; each request may take at most `cap` bytes.
class CappedStream final : public httplib::Stream {
public:
    CappedStream(int fd, int readTimeoutMs, int writeTimeoutMs, std::size_t cap)
        : _fd(fd), _readTimeoutMs(readTimeoutMs), _writeTimeoutMs(writeTimeoutMs), _cap(cap) {}

    // Must be called before each request, since the cap counts per request while the buffer
    // carries across requests.
    void startRequest() { _taken = 0; }
    // Once set, an overrun stays set for the rest of the connection.
    bool overran() const { return _overran; }

    // Waits for the next request while `running`; false when the client left or went quiet.
    template <typename Running>
    bool awaitRequest(time_t keepAliveSec, const Running& running) {
        // Bytes already buffered are the start of a pipelined request, so there is no need to
        // wait.
        if (_begin < _end) {
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keepAliveSec);
        while (running()) {
            const int ready = pollFor(_fd, POLLIN, kIdleSliceMs);
            if (ready < 0) {
                return false;
            }
            if (ready > 0) {
                return true;
            }
            // The keep-alive limit counts from when waiting began, checked once per slice.
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
        return false;
    }

    bool is_readable() const override {
        // Buffered bytes count as readable, because the socket itself may have nothing left.
        return _begin < _end || pollFor(_fd, POLLIN, _readTimeoutMs) > 0;
    }

    bool is_writable() const override { return pollFor(_fd, POLLOUT, _writeTimeoutMs) > 0; }

    ssize_t read(char* ptr, size_t size) override {
        // Every read after the cap fails, so the library cannot read past it however it retries.
        if (_overran || _taken >= _cap) {
            _overran = true;
            return -1;
        }
        // For example, with 100 bytes of the cap left, a 4096-byte request is cut to 100, and the
        // next read fails.
        size = std::min(size, _cap - _taken);
        if (_begin == _end) {
            if (pollFor(_fd, POLLIN, _readTimeoutMs) <= 0) {
                return -1;
            }
            ssize_t got = 0;
            do {
                // A single recv may take in bytes of the next request; they stay in the buffer and
                // are not counted against this one.
                got = ::recv(_fd, _buffer.data(), _buffer.size(), 0);
            } while (got < 0 && errno == EINTR);
            // Gives 0 when the peer has closed and a negative value on error, as recv does.
            if (got <= 0) {
                return got;
            }
            _begin = 0;
            _end = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(size, _end - _begin);
        std::memcpy(ptr, _buffer.data() + _begin, n);
        _begin += n;
        // Only bytes handed to the library count against the cap.
        _taken += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        ssize_t sent = 0;
        do {
            // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE. A partial send is
            // returned as it is.
            sent = ::send(_fd, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (::getpeername(_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ip, port);
        }
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ip, port);
        }
    }

    socket_t socket() const override { return _fd; }

private:
    int _fd;
    int _readTimeoutMs;
    int _writeTimeoutMs;
    std::size_t _cap;
    std::size_t _taken = 0;
    bool _overran = false;
    std::array<char, 4096> _buffer{};
    std::size_t _begin = 0;
    std::size_t _end = 0;
};

// Points at the stream this thread is serving, and only while process_and_close_socket runs;
// otherwise null.
thread_local const CappedStream* tCurrent = nullptr;

// Closing with the client's bytes still unread resets the connection, and the client loses the
// refusal it was sent. Its answer is out: read and drop what it still sends, for a while.
void lingerAfterRefusal(int fd) {
    constexpr auto kLinger = std::chrono::seconds(2);
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + kLinger;
    std::array<char, 16 * 1024> sink{};
    while (std::chrono::steady_clock::now() < deadline) {
        // Polls in 100 ms steps until the two-second deadline, so it never waits much past it.
        const int ready = pollFor(fd, POLLIN, 100);
        if (ready < 0) {
            return;
        }
        if (ready == 0) {
            continue;
        }
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
        // Stops at end of stream or at a real error; an interrupted recv simply loops again.
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return;
        }
    }
}

}  // namespace

SimHttpServer::SimHttpServer() {
    // A declared length past the cap is refused by the library before it reads any of it.
    set_payload_max_length(kBodyBytes);
}

bool SimHttpServer::requestOverran() {
    // False on a thread that is not serving a connection.
    return tCurrent != nullptr && tCurrent->overran();
}

bool SimHttpServer::process_and_close_socket(socket_t sock) {
    CappedStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                        milliseconds(write_timeout_sec_, write_timeout_usec_), kRequestBytes);
    tCurrent = &stream;
    bool answered = false;
    // The library's keep-alive count bounds how many requests one connection may make.
    std::size_t left = keep_alive_max_count_;
    // The server socket is set invalid when the server stops, which ends both the loop and any
    // wait for a request.
    const auto running = [this] { return svr_sock_ != INVALID_SOCKET; };
    while (left > 0 && running() && stream.awaitRequest(keep_alive_timeout_sec_, running)) {
        stream.startRequest();
        bool closed = false;
        // The last allowed request is marked as last, so the library answers it with the
        // connection closing.
        answered = process_request(stream, left == 1, closed, nullptr);
        // What is left of an overrun request is not read: the connection ends with it.
        if (!answered || closed || stream.overran()) {
            break;
        }
        --left;
    }
    // Cleared before lingering and closing, so the pointer never outlives the stream on the stack.
    tCurrent = nullptr;
    if (stream.overran()) {
        lingerAfterRefusal(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    // Whether the last request processed was answered.
    return answered;
}

}  // namespace sim
