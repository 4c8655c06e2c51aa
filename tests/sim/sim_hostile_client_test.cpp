// The simulator faced by a hostile client: oversized, chunked, compressed and deeply nested
// bodies, endless request lines, many ranges, prices named by the client, guessed passwords,
// absurd pages. Each row is refused or bounded; after it the books are as they were and a
// normal sign-in and sale still work.

#include "sim_api_error.h"
#include "sim_database.h"
#include "sim_idempotency.h"
#include "sim_request.h"
#include "sim_sale_fixture.h"
#include "sim_sign_in_throttle.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using simtest::Answer;
using simtest::kMall;
using simtest::SimSaleTest;

// Each probe here is a hostile request, sent either over a raw loopback socket or through the
// suite's client, and each must end in a refusal status or a bounded answer. exchange writes the
// request head and a generated body on a second thread while the calling thread reads the answer,
// so a server that answers early and closes ends the exchange without the rest of the body being
// sent. The table test snapshots the books (counts and sums read straight from the database file)
// around each probe, then runs a fresh cashier sale and checks how far the process's peak resident
// memory rose. Smaller tests pin the price checks, fault replacement, hook removal, bind rules,
// the sign-in throttle, canonical idempotency text and body depth.
constexpr std::size_t kMiB = std::size_t{1024} * 1024;
const std::string kCheckout = kMall + "/pos/checkout";
const std::string kHolds = kMall + "/pos/holds";
const std::string kMembers = kMall + "/user_weixins";
// The exact msg texts the simulator sends for a price mismatch and for a body it cannot accept;
// expectEnvelope and expectRefused compare them byte for byte.
constexpr const char* kPriceChanged = "商品价格已变动，请重新加购";
constexpr const char* kMalformed = "请求格式错误";

// Seeded products of shop 1.
constexpr std::int64_t kCola = 1;   // 3.50, member 3.00
constexpr std::int64_t kWater = 4;  // 2.00, not stock-managed

// The peak resident memory of this process (the simulator runs in it), in kB.
long peakKb() {
    // Linux procfs only; VmHWM is the high-water mark of resident memory, so it never goes down
    // and differences between two reads measure growth in between.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line reads like "VmHWM:    12345 kB"; substr(6) drops the label, and stol skips the
        // leading blanks and stops at the space before "kB", giving 12345.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    // Without the line every reading is -1, so every difference is 0 and the memory bounds pass
    // trivially.
    return -1;
}

// One answer read off a raw connection: the status (0 when the connection closed without
// one), its head, and the start of its body.
struct RawAnswer {
    // Also 0 when the bytes received do not start with "HTTP/1.1 " or hold no blank line ending a
    // head.
    int status = 0;
    std::string head;
    // Holds only what was kept of the first mebibyte received, minus the head.
    std::string body;
    // Counts every byte after the head, including those that were read but not kept in body.
    std::size_t bodyBytes = 0;
};

// Sends `head` and then whatever `more` produces (until it returns false) from the address
// `from`, while reading the answer until the server closes. Sending stops when the server
// stops reading: a refused body is not pushed to its end.
RawAnswer exchange(int port, const std::string& head,
                   const std::function<bool(std::string&)>& more = {},
                   const char* from = "127.0.0.1") {
    RawAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        ADD_FAILURE() << "no socket";
        return answer;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ADD_FAILURE() << "cannot connect from " << from;
        ::close(fd);
        return answer;
    }
    // Writing on its own thread lets the reader below see an early refusal while the body is still
    // being produced; once the server closes, a send fails and the writer stops.
    std::thread writer([fd, &head, &more] {
        const auto sendAll = [fd](const std::string& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of
                // SIGPIPE, which would otherwise kill the test process.
                const ssize_t n =
                    ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    return false;
                }
                sent += static_cast<std::size_t>(n);
            }
            return true;
        };
        // An empty `more` means the head is the whole request.
        if (!sendAll(head) || !more) {
            return;
        }
        std::string piece;
        // Stops at the first piece the generator declines to give or the first send that fails,
        // whichever comes first.
        while (more(piece) && sendAll(piece)) {
        }
    });
    std::string received;
    std::array<char, 64 * 1024> buffer{};
    std::size_t total = 0;
    // Reads until the server closes (recv returns 0) or an error; requestHead's Connection: close
    // is what makes the server close after one answer.
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // Only a safeguard against a server that never answers: an answer ends the wait.
        if (::poll(&entry, 1, 60000) <= 0) {
            ADD_FAILURE() << "no answer within a minute";
            break;
        }
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
        // Only about the first mebibyte is kept (at most one 64 KiB read past it) so a huge answer
        // cannot swell the test's own memory, while total still counts all of it.
        if (received.size() < kMiB) {
            received.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    // shutdown comes before join so a writer blocked in send on a full socket gets an error and
    // returns; joining first could wait forever.
    writer.join();
    ::close(fd);
    // The blank line CRLF CRLF separates head from body.
    const std::size_t end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.1 ", 0) == 0 && end != std::string::npos) {
        // substr(9, 3) takes the three status digits after the nine-character "HTTP/1.1 ".
        answer.status = std::stoi(received.substr(9, 3));
        answer.head = received.substr(0, end);
        answer.body = received.substr(end + 4);
        // For example, a head ending at end = 196 and total = 300200 leaves 300200 - 196 - 4 =
        // 300000 body bytes.
        answer.bodyBytes = total - end - 4;
    }
    return answer;
}

std::string requestHead(const std::string& method, const std::string& path,
                        const std::string& token, const std::string& extra) {
    // Host is always sent; the Authorization line is left out when token is empty, which is how
    // the signed-out rows are built.
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) {
        head += "Authorization: Bearer " + token + "\r\n";
    }
    // `extra` must be whole header lines, each ending in CRLF; the final CRLF ends the head, and
    // any body follows from the generator.
    return head + "Connection: close\r\n" + extra + "\r\n";
}

// A body in pieces of `piece` bytes, `total` in all.
std::function<bool(std::string&)> repeated(char c, std::size_t piece, std::size_t total,
                                           bool chunked) {
    // The count lives behind a shared_ptr because the lambda is not mutable and std::function may
    // copy it; every copy then shares one count.
    auto left = std::make_shared<std::size_t>(total);
    return [=](std::string& out) {
        // When the bytes run out, a chunked body still owes its terminating zero-size chunk, sent
        // exactly once.
        if (*left == 0) {
            if (!chunked) {
                return false;
            }
            out = "0\r\n\r\n";
            *left = std::size_t(-1);
            return true;
        }
        // The maximum size_t marks that the terminator has been sent, so the next call ends the
        // body.
        if (*left == std::size_t(-1)) {
            return false;
        }
        // With piece 256 KiB and total kMiB + 1, four full pieces go out, then a single byte, then
        // the terminator.
        const std::size_t n = std::min(piece, *left);
        *left -= n;
        out.assign(n, c);
        if (chunked) {
            char size[32];
            // Chunk sizes are hexadecimal: a 65536-byte piece is framed as "10000" CRLF, the
            // bytes, and CRLF.
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            out = size + out + "\r\n";
        }
        return true;
    };
}

// `zeros` zero bytes, gzipped.
std::string gzippedZeros(std::size_t zeros) {
    z_stream stream{};
    // Window bits of 15 + 16 make zlib write a gzip header and trailer instead of a zlib wrapper;
    // level 9 is the strongest compression.
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // One static mebibyte of zeros is fed repeatedly, so building 256 MiB of input costs only 1
    // MiB of memory.
    static const std::vector<unsigned char> block(kMiB, 0);
    std::string out;
    std::array<unsigned char, 64 * 1024> piece{};
    std::size_t left = zeros;
    int flush = Z_NO_FLUSH;
    do {
        // For 256 MiB this makes 256 passes, the last with Z_FINISH; zeros = 0 makes a single
        // Z_FINISH pass over empty input.
        const std::size_t n = std::min(left, block.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = const_cast<unsigned char*>(block.data());
        stream.avail_in = static_cast<uInt>(n);
        // Drains output until deflate leaves room in the buffer, which means it has taken all the
        // input of this pass.
        do {
            stream.next_out = piece.data();
            stream.avail_out = static_cast<uInt>(piece.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(piece.data()), piece.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A valid water sale whose note is depth nested empty arrays (depth 2 gives [[]]), so the JSON is
// well formed and only its depth can cause a refusal.
std::string nested(std::size_t depth) {
    return R"({"items":[{"mall_product_id":4,"quantity":1,"unit_price":"2.00"}],)"
           R"("pay_method":"cash","note":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
}

class SimHostileClientTest : public SimSaleTest {
protected:
    // Written by SetUp and fetched by the range rows at /downloads/mall-pos.deb; 300 KiB is 307200
    // bytes.
    static constexpr std::size_t kPackageBytes = 300 * 1024;

    // Read by start(), so _packageFile must already be set when start runs.
    sim::SimOptions options() const override {
        sim::SimOptions options = SimSaleTest::options();
        options.appFile = _packageFile;
        options.appVersionName = "9.9.9";
        return options;
    }

    // The base SetUp runs first, then the package is written, and only then is the server started,
    // so it is handed a path to a complete file.
    void SetUp() override {
        SimSaleTest::SetUp();
        ASSERT_TRUE(_packageDir.isValid());
        _packageFile = _packageDir.filePath("mall-pos.deb").toStdString();
        std::ofstream package(_packageFile, std::ios::binary);
        // Bytes cycle through 'a' to 'z' so the file is not a single repeated byte.
        for (std::size_t i = 0; i < kPackageBytes; ++i) {
            package.put(static_cast<char>('a' + i % 26));
        }
        package.close();
        start();
        // A shift record with opening cash 100 is posted before any probe or sale runs.
        data(post(kMall + "/shift_records", {{"opening_cash", 100}}));
        _owner = _client->token("admin", kAdminPassword);
        ASSERT_FALSE(_owner.empty());
    }

    int port() const { return _server->port(); }

    // Uses the fixture's _token, so these raw requests are signed in unless a row builds its own
    // head.
    RawAnswer raw(const std::string& method, const std::string& path, const std::string& extra,
                  const std::function<bool(std::string&)>& more = {},
                  const char* from = "127.0.0.1") {
        return exchange(port(), requestHead(method, path, _token, extra), more, from);
    }

    // What the refused requests must leave as it was.
    std::string books() {
        // Opens the data file directly, so the snapshot does not depend on the HTTP layer being
        // probed.
        sim::SimDatabase database(std::filesystem::path(dataDir()) / "merchant-sim.db");
        return database.read([](sim::SimConnection& db) {
            std::string text;
            // Each query yields one integer; the text keeps one "sql = value" line per query, so a
            // failed comparison shows which table moved. idempotency_keys is among them, so a
            // refused request must not leave a key behind.
            for (const char* sql : {
                     "SELECT count(*) FROM orders",
                     "SELECT count(*) FROM order_items",
                     "SELECT count(*) FROM pay_records",
                     "SELECT coalesce(sum(amount_fen), 0) FROM pay_records",
                     "SELECT count(*) FROM pos_holds",
                     "SELECT count(*) FROM refunds",
                     "SELECT coalesce(sum(stock), 0) FROM products",
                     "SELECT coalesce(sum(price_fen), 0) FROM products",
                     "SELECT coalesce(sum(balance_fen), 0) FROM members",
                     "SELECT coalesce(sum(points), 0) FROM members",
                     "SELECT count(*) FROM sim_payout_faults",
                     "SELECT count(*) FROM idempotency_keys",
                 }) {
                auto row = db.prepare(sql);
                row.step();
                text += std::string(sql) + " = " + std::to_string(row.integer(0)) + "\n";
            }
            return text;
        });
    }

    // A cashier signs in afresh and sells a bottle of water for cash.
    void expectNormalSale() {
        // A fresh sign-in each time shows the probes left the cashier able to sign in as well as
        // to sell.
        const std::string token = _client->token("cashier", kCashierPassword);
        ASSERT_FALSE(token.empty());
        const nlohmann::json sale = {
            {"items", {{{"mall_product_id", kWater}, {"quantity", 1}, {"unit_price", "2.00"}}}},
            {"pay_method", "cash"}};
        // Water is the item sold, so repeating this after every row uses no stock.
        const nlohmann::json order = data(_client->post(kCheckout, sale.dump(), token));
        EXPECT_EQ(order.value("status", ""), "paid");
        EXPECT_DOUBLE_EQ(order.value("total_fee", 0.0), 2.0);
    }

    static void expectEnvelope(const RawAnswer& answer, int status, const std::string& msg) {
        EXPECT_EQ(answer.status, status) << answer.head;
        const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
        EXPECT_EQ(body.value("msg", ""), msg) << answer.body.substr(0, 200);
    }

    QTemporaryDir _packageDir;
    std::string _packageFile;
    std::string _owner;
};

// A row pairs the name used for SCOPED_TRACE and the printed figures with the probe to run.
struct Row {
    const char* name;
    std::function<void()> probe;
};

// Each row's peak memory is printed, so the figures can be read off any run.
TEST_F(SimHostileClientTest, EveryProbeIsRefusedOrBoundedAndTheBooksStay) {
    const std::string json = "Content-Type: application/json\r\n";
    // Built once for all rows; 256 MiB of zeros compresses to a few hundred kilobytes, well under
    // the body cap, so only inflating it can exceed the cap.
    const std::string gzip = gzippedZeros(256 * kMiB);
    // About 400 000 bracket characters, reused by the depth rows on checkout, holds, refunds and
    // the deflate row.
    const std::string deep = nested(200000);
    const std::vector<Row> rows = {
        {"a declared length past the cap",
         [&] {
             // The declared length alone is enough to refuse; exchange stops sending as soon as
             // the server stops reading.
             const RawAnswer answer = raw(
                 "POST", kCheckout, json + "Content-Length: " + std::to_string(2 * kMiB) + "\r\n",
                 repeated(' ', 64 * 1024, 2 * kMiB, false));
             expectEnvelope(answer, 413, "请求体过大");
         }},
        {"a chunked body of 400 MB on checkout",
         [&] {
             // 400 MiB in 64 KiB chunks is 6400 chunks; no length is declared, so the cap has to
             // be enforced while the body is being read.
             const RawAnswer answer =
                 raw("POST", kCheckout, json + "Transfer-Encoding: chunked\r\n",
                     repeated(' ', 64 * 1024, 400 * kMiB, true));
             expectEnvelope(answer, 413, "请求体过大");
         }},
        {"a chunked body of 400 MB on an unknown path, signed out",
         [&] {
             // Unknown path and no token: the 413 is expected even here, so the size check does
             // not wait on routing or sign-in.
             const RawAnswer answer = exchange(
                 port(),
                 requestHead("POST", "/nowhere", "", json + "Transfer-Encoding: chunked\r\n"),
                 repeated('x', 64 * 1024, 400 * kMiB, true));
             expectEnvelope(answer, 413, "请求体过大");
         }},
        {"a chunked body just past the cap",
         [&] {
             // Since kMiB + 1 bytes must be refused, the cap is at most one mebibyte.
             const RawAnswer answer =
                 raw("POST", kCheckout, json + "Transfer-Encoding: chunked\r\n",
                     repeated(' ', 256 * 1024, kMiB + 1, true));
             expectEnvelope(answer, 413, "请求体过大");
         }},
        {"a gzip body that inflates to 256 MB",
         [&] {
             // Content-Length is the compressed size, within the cap. The generator gives the
             // whole gzip once: std::exchange returns false on the first call, so it returns true,
             // and true on the second, so it returns false.
             const RawAnswer answer = raw("POST", kCheckout,
                                          json + "Content-Encoding: gzip\r\nContent-Length: " +
                                              std::to_string(gzip.size()) + "\r\n",
                                          [&, sent = false](std::string& out) mutable {
                                              out = gzip;
                                              return !std::exchange(sent, true);
                                          });
             expectEnvelope(answer, 413, "请求体过大");
         }},
        {"a gzip body that inflates to 256 MB, chunked, signed out",
         [&] {
             const RawAnswer answer = exchange(
                 port(),
                 requestHead("POST", "/api/merchant/v1/sessions", "",
                             json + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"),
                 [&, step = 0](std::string& out) mutable {
                     // Step 0 sends the whole gzip as one chunk, step 1 the terminator, and step 2
                     // returns false because step++ < 2 fails.
                     char size[32];
                     std::snprintf(size, sizeof size, "%zx\r\n", gzip.size());
                     out = step == 0 ? size + gzip + "\r\n" : "0\r\n\r\n";
                     return step++ < 2;
                 });
             expectEnvelope(answer, 413, "请求体过大");
         }},
        {"a body in an encoding nobody asked for",
         [&] {
             // br is not an encoding the simulator accepts, so 415 is expected however short the
             // body.
             const RawAnswer answer =
                 raw("POST", kCheckout, json + "Content-Encoding: br\r\nContent-Length: 2\r\n",
                     repeated(' ', 2, 2, false));
             EXPECT_EQ(answer.status, 415) << answer.head;
         }},
        {"a request line of 8 MB",
         [&] {
             // The request line never ends: 8 MiB of 'a' follows "GET /" with no CRLF, and a close
             // with no answer (status 0) also counts as bounded.
             const RawAnswer answer =
                 exchange(port(), "GET /", repeated('a', 64 * 1024, 8 * kMiB, false));
             EXPECT_THAT(answer.status, ::testing::AnyOf(0, 413, 414)) << answer.head;
         }},
        {"8 MB of headers",
         [&] {
             // 2000 header lines of about 4 KB each, about 8 MB in all, with no blank line to end
             // the head.
             const RawAnswer answer = exchange(
                 port(), "GET " + kMall + "/mall_products HTTP/1.1\r\n",
                 [n = std::size_t{0}](std::string& out) mutable {
                     // Each header name carries its index, so no two lines repeat.
                     out = "X-Pad-" + std::to_string(n) + ": " + std::string(4000, 'p') + "\r\n";
                     return ++n < 2000;
                 });
             EXPECT_THAT(answer.status, ::testing::AnyOf(0, 413, 431)) << answer.head;
         }},
        {"200 000 nested brackets with an Idempotency-Key, on checkout, holds and refunds",
         [&] {
             // The key is sent on every path, yet the refusal must be a plain 400 with kMalformed,
             // and books() shows no key was stored.
             for (const std::string& path : {kCheckout, kHolds, kMall + "/pos/refunds"}) {
                 SCOPED_TRACE(path);
                 const Answer answer =
                     _client->post(path, deep, _owner, {{"Idempotency-Key", "deep-" + path}});
                 SimSaleTest::expectRefused(answer, 400, kMalformed);
             }
         }},
        {"a gzip body nested 200 000 deep",
         [&] {
             std::string packed;
             // compress2 writes the zlib format, which is what HTTP's "deflate" coding means; the
             // buffer is sized by compressBound and then cut to the real length.
             uLongf length = compressBound(static_cast<uLong>(deep.size()));
             packed.resize(length);
             compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                       reinterpret_cast<const Bytef*>(deep.data()), deep.size(), 9);
             packed.resize(length);
             const RawAnswer answer =
                 raw("POST", kCheckout,
                     json + "Content-Encoding: deflate\r\nIdempotency-Key: k\r\nContent-Length: " +
                         std::to_string(packed.size()) + "\r\n",
                     [&, sent = false](std::string& out) mutable {
                         out = packed;
                         return !std::exchange(sent, true);
                     });
             expectEnvelope(answer, 400, kMalformed);
         }},
        {"8 kB of ranges on the package",
         [&] {
             // Grows to about 2700 ranges, each "0-", that is, the whole file; the answer must be
             // one plain 200 copy rather than a multipart answer repeating the file.
             std::string ranges = "bytes=0-";
             while (ranges.size() < 8000) {
                 ranges += ",0-";
             }
             const RawAnswer answer =
                 raw("GET", "/downloads/mall-pos.deb", "Range: " + ranges + "\r\n");
             EXPECT_EQ(answer.status, 200) << answer.head;
             EXPECT_EQ(answer.bodyBytes, kPackageBytes);
         }},
        {"8 kB of ranges on the catalogue",
         [&] {
             std::string ranges = "bytes=0-";
             while (ranges.size() < 8000) {
                 ranges += ",0-";
             }
             // A request without Range gives the reference size, since the catalogue is not a
             // fixed file.
             const RawAnswer whole = raw("GET", kMall + "/mall_products?per=200", "");
             const RawAnswer answer =
                 raw("GET", kMall + "/mall_products?per=200", "Range: " + ranges + "\r\n");
             EXPECT_EQ(answer.status, 200) << answer.head;
             EXPECT_EQ(answer.bodyBytes, whole.bodyBytes);
         }},
        {"a range past the package's end",
         [&] {
             // An end past the file is clipped to the last byte: 1000-307199/307200, with 307200 -
             // 1000 = 306200 bytes sent.
             const RawAnswer longer =
                 raw("GET", "/downloads/mall-pos.deb", "Range: bytes=1000-999999999\r\n");
             EXPECT_EQ(longer.status, 206) << longer.head;
             EXPECT_EQ(longer.bodyBytes, kPackageBytes - 1000);
             EXPECT_THAT(longer.head, ::testing::HasSubstr("Content-Range: bytes 1000-" +
                                                           std::to_string(kPackageBytes - 1) + "/" +
                                                           std::to_string(kPackageBytes)));
             // A start past the end cannot be satisfied, hence 416.
             const RawAnswer beyond =
                 raw("GET", "/downloads/mall-pos.deb", "Range: bytes=999999999-\r\n");
             EXPECT_EQ(beyond.status, 416) << beyond.head;
             // A suffix longer than the file yields the whole file, still as 206.
             const RawAnswer tail =
                 raw("GET", "/downloads/mall-pos.deb", "Range: bytes=-999999999\r\n");
             EXPECT_EQ(tail.status, 206) << tail.head;
             EXPECT_EQ(tail.bodyBytes, kPackageBytes);
         }},
        {"a hold and a checkout at prices the client named",
         [&] {
             // 0.01 and 99999.00 are far from the list price; 3.49 is one fen under the 3.50 list
             // price and must still be refused.
             for (const char* price : {"0.01", "99999.00", "3.49"}) {
                 SCOPED_TRACE(price);
                 const nlohmann::json items = {
                     {{"mall_product_id", kCola}, {"quantity", 3}, {"unit_price", price}}};
                 // The refusal comes in the envelope with HTTP status 200, on holds and on
                 // checkout alike.
                 SimSaleTest::expectRefused(post(kHolds, {{"items", items}}), 200, kPriceChanged);
                 SimSaleTest::expectRefused(
                     post(kCheckout, {{"items", items}, {"pay_method", "cash"}}), 200,
                     kPriceChanged);
             }
         }},
        {"the daily report and an empty member search as the cashier",
         [&] {
             // The report needs a permission the fixture's account lacks, so 403 with the
             // permission message.
             SimSaleTest::expectRefused(
                 get(kMall + "/reports/daily?date=2025-03-07"), 403,
                 "无权限：本账号角色缺少「收银报表-查看」，请联系店主在角色权限里开通");
             // A blank key, a key of two encoded spaces, and no query at all must each yield an
             // empty list with total_count 0.
             for (const std::string& query :
                  {std::string("?search_key="), std::string("?search_key=%20%20"), std::string()}) {
                 SCOPED_TRACE(query);
                 const Answer answer = get(kMembers + query);
                 EXPECT_EQ(data(answer), nlohmann::json::array());
                 EXPECT_EQ(answer.body.value("total_count", -1), 0);
             }
         }},
        {"a pile of payout faults with a 100 kB message",
         [&] {
             // The 100 000-character message is refused with 422, and books() shows no fault row
             // was added.
             SimSaleTest::expectRefused(
                 post("/api/sim/v1/refunds/fail_next", {{"message", std::string(100000, 'x')}}),
                 422, "失败原因过长");
         }},
        {"absurd pages and page sizes",
         [&] {
             // Each list ends in "?" or "&", so the paging parameter can be appended directly.
             for (const std::string& list :
                  {kMembers + "?search_key=138&", kMall + "/mall_products?",
                   kMall + "/mall_orders?begin_at=2025-03-07&"
                           "end_at=2025-03-07&"}) {
                 SCOPED_TRACE(list);
                 // INT64_MAX parses but is too large; INT64_MIN and a twenty-digit value beyond
                 // int64 both get the positive-integer message.
                 SimSaleTest::expectRefused(get(list + "page=9223372036854775807"), 422,
                                            "页码过大");
                 SimSaleTest::expectRefused(get(list + "page=-9223372036854775808"), 422,
                                            "页码应为正整数");
                 SimSaleTest::expectRefused(get(list + "page=99999999999999999999"), 422,
                                            "页码应为正整数");
                 // A huge page size is not refused; the answer is clipped to at most 200 items.
                 const nlohmann::json huge = data(get(list + "per=9223372036854775807"));
                 EXPECT_LE(huge.size(), 200u);
             }
         }},
        {"five wrong passwords for the owner from another address",
         [&] {
             const std::string wrong = R"({"username":"admin","password":"guess"})";
             const std::string right =
                 nlohmann::json{{"username", "admin"}, {"password", kAdminPassword}}.dump();
             const auto signIn = [&](const std::string& body, const char* from) {
                 return exchange(
                     port(),
                     requestHead("POST", "/api/merchant/v1/sessions", "",
                                 json + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                         body,
                     {}, from);
             };
             // Each wrong guess is answered 200 with the wrong-credentials message, from
             // 127.0.0.2.
             for (int i = 0; i < 5; ++i) {
                 expectEnvelope(signIn(wrong, "127.0.0.2"), 200, "账号或密码错误");
             }
             // Locked for the address that guessed, even with the right password...
             expectEnvelope(signIn(right, "127.0.0.2"), 429, "登录失败次数过多，请 5 分钟后再试");
             // ...but not for the owner at the till.
             const RawAnswer owner = signIn(right, "127.0.0.1");
             EXPECT_EQ(owner.status, 200);
             EXPECT_THAT(owner.body, ::testing::HasSubstr("\"token\""));
         }},
        {"one address guessing through twenty names",
         [&] {
             const auto signIn = [&](const std::string& name, const std::string& password) {
                 const std::string body =
                     nlohmann::json{{"username", name}, {"password", password}}.dump();
                 return exchange(
                     port(),
                     requestHead("POST", "/api/merchant/v1/sessions", "",
                                 json + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                         body,
                     {}, "127.0.0.3");
             };
             // Twenty failures, each under a different name, come from the same address.
             for (int i = 0; i < 20; ++i) {
                 expectEnvelope(signIn("name" + std::to_string(i), "guess"), 200, "账号或密码错误");
             }
             // The cashier's correct password is then refused with 429 from that address, so the
             // lock covers the address as a whole.
             expectEnvelope(signIn("cashier", kCashierPassword), 429,
                            "登录失败次数过多，请 5 分钟后再试");
         }},
    };

    // Every row holds the simulator to its cap plus a constant; the probes unbounded took
    // from 400 MB to a gigabyte and more.
    constexpr long kBoundKb = 64 * 1024;
    // The baseline for the whole table, taken before the first row.
    const long before = peakKb();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // VmHWM only rises, so the difference from this reading covers the probe, the two book
        // snapshots and the sale.
        const long rowBefore = peakKb();
        const std::string booksBefore = books();
        row.probe();
        // Compared before the sale, which does change the books.
        EXPECT_EQ(books(), booksBefore);
        expectNormalSale();
        std::printf("[ peak memory ] %-80s VmHWM %ld kB (+%ld kB)\n", row.name, peakKb(),
                    peakKb() - before);
        // Each row must raise the peak by less than 64 MiB (kBoundKb is in kB).
        EXPECT_LT(peakKb() - rowBefore, kBoundKb);
    }
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine, so under it the peaks of the rows
    // add up; elsewhere the whole table stays within one bound.
    EXPECT_LT(peakKb() - before, kBoundKb);
#endif
}

// Prices belong to the service: a hold parks the line at the service's price for the
// customer, and paying the hold charges that, whatever the client sends.
TEST_F(SimHostileClientTest, AHeldOrderIsChargedTheServicesPrice) {
    // Held without a price: parked at the list price.
    const nlohmann::json held =
        data(post(kHolds, {{"items", {{{"mall_product_id", kCola}, {"quantity", 3}}}}}));
    // Three colas at the list price: 3 × 3.50 = 10.50.
    EXPECT_DOUBLE_EQ(held["total_fee"].get<double>(), 10.50);
    EXPECT_DOUBLE_EQ(held["items"][0]["fee"].get<double>(), 3.50);

    const auto checkout = [&](const char* price) {
        return post(
            kCheckout,
            {{"hold_id", held["id"]},
             {"items", {{{"mall_product_id", kCola}, {"quantity", 3}, {"unit_price", price}}}},
             {"pay_method", "cash"}});
    };
    // The snapshot shows that the refused checkout below changes nothing, leaving the hold in
    // place for the paid attempt.
    const std::string booksBefore = books();
    expectRefused(checkout("0.01"), 200, kPriceChanged);
    EXPECT_EQ(books(), booksBefore);
    // At the hold's own price the checkout succeeds, charges 10.50 and carries the hold's id.
    const nlohmann::json order = data(checkout("3.50"));
    EXPECT_DOUBLE_EQ(order["total_fee"].get<double>(), 10.50);
    EXPECT_EQ(order["hold_id"], held["id"]);
}

// A hold is parked at the service's price for its customer, whichever of the product's own
// prices the cart sent (a resumed cart parked again keeps the prices it was resumed at).
TEST_F(SimHostileClientTest, AHoldIsParkedAtTheServicesPriceForItsCustomer) {
    // Exactly one member matches and is active, so the member price applies to holds made for that
    // member.
    const nlohmann::json members = data(get(kMembers + "?search_key=13800000001"));
    ASSERT_EQ(members.size(), 1u);
    ASSERT_TRUE(members[0]["is_active_member"].get<bool>());
    // A null member leaves user_weixin_id out of the body, making it a hold with no customer.
    const auto hold = [&](const nlohmann::json& member, const char* price) {
        nlohmann::json body = {
            {"items", {{{"mall_product_id", kCola}, {"quantity", 2}, {"unit_price", price}}}}};
        if (!member.is_null()) {
            body["user_weixin_id"] = member;
        }
        return post(kHolds, body);
    };
    const nlohmann::json member = members[0]["id"];
    // For the member, 2 × 3.00 = 6.00 whether the cart sent the list price or the member price.
    EXPECT_DOUBLE_EQ(data(hold(member, "3.50"))["total_fee"].get<double>(), 6.00);
    EXPECT_DOUBLE_EQ(data(hold(member, "3.00"))["total_fee"].get<double>(), 6.00);
    // Without a customer, 2 × 3.50 = 7.00 whether the cart sent the member price or the list
    // price.
    EXPECT_DOUBLE_EQ(data(hold(nullptr, "3.00"))["total_fee"].get<double>(), 7.00);
    EXPECT_DOUBLE_EQ(data(hold(nullptr, "3.50"))["total_fee"].get<double>(), 7.00);
    const std::string booksBefore = books();
    // 2.99 and 3.51 are neither of the product's prices, so both are refused and the books stay
    // unchanged.
    expectRefused(hold(member, "2.99"), 200, kPriceChanged);
    expectRefused(hold(nullptr, "3.51"), 200, kPriceChanged);
    EXPECT_EQ(books(), booksBefore);
}

TEST_F(SimHostileClientTest, APendingPayoutFaultIsReplacedNotPiledUp) {
    const std::string failNext = "/api/sim/v1/refunds/fail_next";
    // A hundred faults are queued at first.
    EXPECT_EQ(data(post(failNext, {{"count", 100}, {"message", "渠道繁忙"}}))["queued_faults"],
              100);
    // A second request replaces the pending count (2, not 102).
    EXPECT_EQ(data(post(failNext, {{"count", 2}, {"message", "渠道繁忙"}}))["queued_faults"], 2);
    // An empty body queues a single fault, so the count defaults to one.
    EXPECT_EQ(data(post(failNext, nlohmann::json::object()))["queued_faults"], 1);
}

class SimWithoutTestHooksTest : public SimSaleTest {
protected:
    sim::SimOptions options() const override {
        sim::SimOptions options = SimSaleTest::options();
        // Turns the test hooks off while keeping the rest of the suite's options.
        options.testHooks = false;
        return options;
    }
};

// Without --test-hooks nobody can play the customer or the payment channel.
TEST_F(SimWithoutTestHooksTest, TheHooksDoNotExist) {
    start();
    const std::string owner = _client->token("admin", kAdminPassword);
    for (const char* hook : {"/api/sim/v1/refunds/fail_next", "/api/sim/v1/wechat_pay/settle"}) {
        SCOPED_TRACE(hook);
        // The same 404 for the fixture's token and for the owner's, so the routes are absent
        // rather than forbidden.
        for (const std::string& token : {_token, owner}) {
            expectRefused(_client->post(hook, R"({"order_id": 1})", token), 404, "接口不存在");
        }
    }
}

class SimBindTest : public SimSaleTest {};

// Beyond this machine only without a demo password, unless told otherwise; the banner's
// address is the one listened on.
TEST_F(SimBindTest, BeyondLoopbackNeedsNoDemoPasswordOrConsent) {
    QTemporaryDir demo;
    // All interfaces, port 0 so the OS picks a free port, and a fresh data directory, which gets
    // the demo passwords.
    sim::SimOptions options{.bind = "0.0.0.0", .port = 0, .dataDir = demo.path().toStdString()};
    {
        sim::SimServer server(options);
        // Each server lives in its own block, so it is destroyed before the next one starts.
        EXPECT_THROW(server.start(), std::runtime_error);
    }
    options.allowDefaultPasswords = true;
    {
        sim::SimServer server(options);
        // With consent, start returns the chosen port, and listenUrl reports the bound address
        // with that port.
        const int port = server.start();
        EXPECT_EQ(server.listenUrl(), "http://0.0.0.0:" + std::to_string(port));
    }
    // On loopback the demo passwords are what the demo is for.
    options.allowDefaultPasswords = false;
    // Loopback needs no consent, even with the demo passwords.
    options.bind = "127.0.0.1";
    {
        sim::SimServer server(options);
        EXPECT_NO_THROW(server.start());
    }
    // The suite's data has passwords of its own: the network may reach it.
    sim::SimOptions own = SimSaleTest::options();
    // The suite's own data with its own passwords may listen on all interfaces without
    // allowDefaultPasswords.
    own.bind = "0.0.0.0";
    sim::SimServer server(own);
    const int port = server.start();
    EXPECT_EQ(server.listenUrl(), "http://0.0.0.0:" + std::to_string(port));
}

TEST(SimSignInThrottleTest, AnAccountIsLockedOnlyForTheAddressThatFailed) {
    sim::SimSignInThrottle throttle;
    for (int i = 0; i < 5; ++i) {
        // The account is not locked before any of the first five failures; the lock appears only
        // after the fifth.
        EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.9", 1000).count(), 0);
        throttle.failed("admin", "10.0.0.9", 1000);
    }
    // The lock reads as 5 × 60 × 1000 = 300000 in the count() units, at the same time as the
    // failures.
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.9", 1000).count(), 5 * 60 * 1000);
    // Another address and another account at the locking address both stay unlocked.
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.7", 1000).count(), 0);
    EXPECT_EQ(throttle.lockedFor("cashier", "10.0.0.9", 1000).count(), 0);
    // At 1000 + 300000 the lock has run out.
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.9", 1000 + 5 * 60 * 1000).count(), 0);
}

TEST(SimSignInThrottleTest, AnAddressGuessingManyNamesIsLocked) {
    sim::SimSignInThrottle throttle;
    // Nineteen failures under nineteen names from one address are one short of the address lock.
    for (int i = 0; i < 19; ++i) {
        throttle.failed("name" + std::to_string(i), "10.0.0.9", 1000 + i);
    }
    EXPECT_EQ(throttle.lockedFor("cashier", "10.0.0.9", 2000).count(), 0);
    throttle.failed("name19", "10.0.0.9", 1019);
    // The twentieth name locks the address for every name, cashier included, but not other
    // addresses.
    EXPECT_GT(throttle.lockedFor("cashier", "10.0.0.9", 2000).count(), 0);
    EXPECT_EQ(throttle.lockedFor("cashier", "10.0.0.7", 2000).count(), 0);
    // A right password for one name leaves the address's count alone.
    sim::SimSignInThrottle slower;
    for (int i = 0; i < 19; ++i) {
        slower.failed("name" + std::to_string(i), "10.0.0.9", 1000);
    }
    // A success sits between the failures, yet the twentieth failure still locks, so success does
    // not reset the address count.
    slower.succeeded("cashier", "10.0.0.9");
    slower.failed("name19", "10.0.0.9", 1000);
    EXPECT_GT(slower.lockedFor("cashier", "10.0.0.9", 1000).count(), 0);
    // Failures spread wider than the window never add up to a lock.
    sim::SimSignInThrottle spread;
    // Failures are 10000 apart, so any twenty consecutive ones span at least 190000, and no lock
    // follows.
    for (int i = 0; i < 40; ++i) {
        spread.failed("name" + std::to_string(i), "10.0.0.9", 1000 + i * 10000);
    }
    EXPECT_EQ(spread.lockedFor("cashier", "10.0.0.9", 1000 + 40 * 10000).count(), 0);
}

// The digest's text is dump()'s, so keys kept before still match; and it has no depth limit.
TEST(SimIdempotencyTest, CanonicalTextIsDumpsWithoutRecursion) {
    // Compact dump() output has no spaces, while several inputs do, so the comparison also checks
    // the formatting.
    for (const char* text : {
             R"({})",
             R"({"b": [1, 2.5, "x", null, true, {}, []], "a": {"z": "\u00e9\"", "y": [[]]}})",
             R"({"items": [{"mall_product_id": 1, "quantity": 2, "unit_price": "3.50"}]})",
             R"([1, [2, [3, {"k": [4]}]]])",
             R"("plain")",
         }) {
        SCOPED_TRACE(text);
        const nlohmann::json value = nlohmann::json::parse(text);
        EXPECT_EQ(sim::SimIdempotency::canonicalText(value), value.dump());
    }
    // Built iteratively: innermost always points at the newest array, which gains one child and is
    // never touched again.
    nlohmann::json deep = nlohmann::json::array();
    nlohmann::json* innermost = &deep;
    constexpr std::size_t kDepth = 1000000;
    for (std::size_t i = 0; i < kDepth; ++i) {
        innermost->push_back(nlohmann::json::array());
        innermost = &innermost->back();
    }
    const std::string text = sim::SimIdempotency::canonicalText(deep);
    // The outer array plus kDepth nested ones, each written as "[" and "]": 2 × 1000001
    // characters.
    EXPECT_EQ(text.size(), 2 * (kDepth + 1));
    EXPECT_EQ(text.substr(0, 3), "[[[");
}

// Bodies are read no deeper than a request needs; the refusal comes before any parsing.
TEST(SimRequestDepthTest, DeepBodiesAreRefused) {
    struct Case {
        std::string raw;
        int status;
    };
    // Status 0 means parseBody returned without throwing.
    const Case cases[] = {
        {"{\"a\":" + std::string(31, '[') + std::string(31, ']') + "}", 0},
        {"{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}", 400},
        {"{\"a\":\"" + std::string(100, '[') + "\"}", 0},  // brackets in a string count not
        {"{\"a\":\"\\\"" + std::string(100, '{') + "\"}", 0},
        {"{\"a\":" + std::string(200000, '[') + "}", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 60));
        // Stays 0 unless parseBody throws SimApiError, whose status and text are then compared.
        int status = 0;
        std::string message;
        try {
            (void)sim::SimRequest::parseBody(std::string_view(c.raw));
        } catch (const sim::SimApiError& e) {
            status = e.httpStatus();
            message = e.what();
        }
        // An object holding 31 nested arrays is accepted while 32 are refused; brackets inside a
        // string, even after an escaped quote, do not count.
        EXPECT_EQ(status, c.status) << message;
        if (c.status == 400) {
            EXPECT_EQ(message, kMalformed);
        }
    }
}

}  // namespace
