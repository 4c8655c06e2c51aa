#pragma once

// A catalogue service on loopback for the timing harnesses: two categories, `count`
// products with a 13-digit barcode each, an empty answer to the rest. The products'
// answer may be held back until the harness lets it go, so that what is timed starts
// when the answer leaves the server.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

inline nlohmann::json productsJson(int count) {
    static const char* const kNames[] = {"苹果", "香蕉", "牛奶", "绿茶", "面包", "鸡蛋",
                                         "薯片", "可乐", "矿泉水", "饼干", "巧克力", "咖啡"};
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "69%011d", 100'000 + i * 7);
        items.push_back({{"id", i + 1},
                         {"name", std::string(kNames[i % 12]) + std::to_string(i)},
                         {"sales_price", std::to_string(1 + i % 50) + ".50"},
                         {"category_name", i % 2 ? "饮料" : "零食"},
                         {"spec", "500g"},
                         {"codes", {code}},
                         {"name_pinyin_abbr", "pg"},
                         {"stock_managed", false}});
    }
    return items;
}

class CatalogueServer {
public:
    // Loopback, but not the address a local build's service has: the terminal writes no
    // request log (a second parse of every answer), as against the real service.
    static constexpr const char* kHost = "127.0.0.2";

    explicit CatalogueServer(int count, bool held = false)
        : _products(
              nlohmann::json{{"code", 0}, {"msg", "ok"}, {"data", productsJson(count)}}.dump()),
          _held(held) {
        _server.Get("/api/merchant/mall/v1/mall_products",
                    [this](const httplib::Request&, httplib::Response& response) {
                        _waitForRelease();
                        // Streamed from the one copy: the harness weighs the terminal's
                        // memory, not a second copy of the answer. With the charset the
                        // library leaves it uncompressed: its brotli at full quality takes
                        // seconds for 20 000 products, the test server's time, not the
                        // terminal's.
                        response.set_content_provider(
                            _products.size(), "application/json; charset=utf-8",
                            [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                const size_t piece = std::min<size_t>(length, 64 * 1024);
                                return sink.write(_products.data() + offset, piece);
                            });
                    });
        _server.Get("/api/merchant/mall/v1/mall_categories",
                    [](const httplib::Request&, httplib::Response& response) {
                        response.set_content(
                            R"({"code":0,"msg":"ok","data":[{"id":1,"name":"饮料"},)"
                            R"({"id":2,"name":"零食"}]})",
                            "application/json");
                    });
        _server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content(R"({"code":404,"msg":"not here"})", "application/json");
        });
        _port = _server.bind_to_any_port(kHost);
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }
    ~CatalogueServer() {
        release();
        _server.stop();
        _thread.join();
    }
    QString baseUrl() const { return QStringLiteral("http://%1:%2").arg(kHost).arg(_port); }

    // A held products' request has come in and waits for release().
    bool requestWaiting() {
        std::lock_guard lock(_mutex);
        return _waiting;
    }
    void release() {
        {
            std::lock_guard lock(_mutex);
            _held = false;
        }
        _released.notify_all();
    }

private:
    void _waitForRelease() {
        std::unique_lock lock(_mutex);
        _waiting = true;
        _released.wait(lock, [this] { return !_held; });
        _waiting = false;
    }

    const std::string _products;
    httplib::Server _server;
    int _port = 0;
    std::thread _thread;
    std::mutex _mutex;
    std::condition_variable _released;
    bool _held = false;
    bool _waiting = false;
};

}  // namespace bench
