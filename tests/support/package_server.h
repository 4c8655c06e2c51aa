#pragma once

#include <httplib.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Serves one package file on a loopback port the way a download host may: whole, cut off
// part-way (and then by Range, or whole again), or stalled part-way until released.
class PackageServer {
public:
    enum class Mode {
        whole,         // the file, or the asked range (206) when a Range comes
        cutThenRange,  // an answer to a request without Range stops at 60 %; with one,
                       // the rest (206)
        cutThenWhole,  // the same cut; a Range is ignored and the whole file sent (200)
        stall,         // the first answer stops at 30 % until `release()`, then is cut; later ones
                       // honour Range
    };

    static constexpr const char* kPath = "/files/tolvik-mall.apk";

    explicit PackageServer(std::string bytes, Mode mode = Mode::whole)
        : _bytes(std::move(bytes)), _mode(mode) {
        _server.set_keep_alive_timeout(1);
        _server.Get(kPath, [this](const httplib::Request& request, httplib::Response& response) {
            _serve(request, response);
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }

    ~PackageServer() {
        release();
        _server.stop();
        _thread.join();
    }

    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;

    QString url() const { return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(kPath); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

    // Range headers of the requests in arrival order ("" for a request without one).
    std::vector<std::string> ranges() const {
        std::lock_guard lock(_mutex);
        return _ranges;
    }
    std::vector<std::string> authorizations() const {
        std::lock_guard lock(_mutex);
        return _authorizations;
    }
    int requestCount() const {
        std::lock_guard lock(_mutex);
        return static_cast<int>(_ranges.size());
    }

    void release() {
        std::lock_guard lock(_mutex);
        _released = true;
        _wake.notify_all();
    }

private:
    void _serve(const httplib::Request& request, httplib::Response& response) {
        int index = 0;
        {
            std::lock_guard lock(_mutex);
            _ranges.push_back(request.get_header_value("Range"));
            _authorizations.push_back(request.get_header_value("Authorization"));
            index = static_cast<int>(_ranges.size());
        }
        const std::size_t size = _bytes.size();
        // Every request without a Range is cut (Qt may send one again by itself when the
        // connection closes early): only a resumed download can complete.
        const bool cut = (_mode == Mode::cutThenRange || _mode == Mode::cutThenWhole) &&
                         !request.has_header("Range");
        if (cut || (_mode == Mode::stall && index == 1)) {
            const bool stall = _mode == Mode::stall;
            const std::size_t upTo = stall ? size * 3 / 10 : size * 6 / 10;
            response.status = 200;
            response.set_content_provider(
                size, "application/octet-stream",
                [this, upTo, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset < upTo) {
                        sink.write(_bytes.data() + offset, upTo - offset);
                        return true;
                    }
                    if (stall) {
                        std::unique_lock lock(_mutex);
                        _wake.wait(lock, [this] { return _released; });
                    }
                    return false;  // the connection closes with the rest missing
                });
            return;
        }
        if (_mode == Mode::cutThenWhole) {
            // Range ignored: the whole file again (chunked, which cpp-httplib never slices).
            response.status = 200;
            response.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < _bytes.size()) {
                        sink.write(_bytes.data() + offset, _bytes.size() - offset);
                    } else {
                        sink.done();
                    }
                    return true;
                });
            return;
        }
        response.set_content(_bytes, "application/octet-stream");
    }

    std::string _bytes;
    Mode _mode;
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _released = false;
    std::vector<std::string> _ranges;
    std::vector<std::string> _authorizations;
};

}  // namespace testsupport
