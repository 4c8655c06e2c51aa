/*
 * Runs the merchant simulator's HTTP server end to end: sign-in and tokens, the error envelope,
 * restarts and resets on the same data, what the data file holds, parallel calls, compressed
 * answers and the root probe. Each suite seeds one data file through seedSimFile, and SetUp copies
 * it into the test's own temporary folder. That copy has to exist before start() builds a
 * SimServer on the folder and a SimTestClient on the server's baseUrl. Starting again, or calling
 * stop(), drops the client and the server first, so the old server is gone before the next one
 * opens the same file.
 */
#include "sim_seeded_file.h"
#include "sim_test_client.h"

#include "sim_crypto.h"
#include "sim_server.h"
#include "sim_statement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using simtest::Answer;
using simtest::SimTestClient;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The sign-in path. Posting raw text here, rather than going through signIn, lets a test send
// malformed bodies; a GET on it is expected to be an unknown call.
constexpr const char* kSessions = "/api/merchant/v1/sessions";
// Revokes only the token it is sent with; an empty or revoked token gets the 401 envelope.
constexpr const char* kLogout = "/api/merchant/v1/sessions/logout";
// The profile read, the call most tests use to see whether a token still works.
constexpr const char* kProfile = "/api/merchant/common/v1/admins/info";

// Seed passwords unlike the defaults, so a test can tell the options were used.
constexpr const char* kAdminPassword = "Owner-Seed-7391";
constexpr const char* kCashierPassword = "Till-Seed-2208";

// Checks the shared error envelope: the exact HTTP status, a JSON content type, an integer code
// equal to the one given, the exact message, and a data key that is present and null. The ASSERT
// ends only this helper, so the caller's later checks still run.
void expectEnvelopeError(const Answer& answer, int status, int code, const std::string& msg) {
    EXPECT_EQ(answer.status, status) << answer.raw;
    EXPECT_EQ(answer.contentType, "application/json");
    ASSERT_TRUE(answer.body.is_object()) << answer.raw;
    EXPECT_TRUE(answer.body["code"].is_number_integer()) << answer.raw;
    EXPECT_EQ(answer.body["code"], code) << answer.raw;
    EXPECT_EQ(answer.body["msg"], msg) << answer.raw;
    EXPECT_TRUE(answer.body.contains("data") && answer.body["data"].is_null()) << answer.raw;
}

// An unauthorized answer is 401 at both the HTTP and the envelope level, always with the same
// message.
void expectUnauthorized(const Answer& answer) {
    expectEnvelopeError(answer, 401, 401, "登录已失效，请重新登录");
}

// Like SimSaleTest, but it signs nobody in and opens no till, so each test chooses its own
// sign-ins and options.
class SimServerTest : public ::testing::Test {
protected:
    // Runs once for the whole suite; seedSimFile builds a SimServer on a fresh temporary folder
    // only to make it write the seeded file.
    static void SetUpTestSuite() {
        _seeded = simtest::seedSimFile(kAdminPassword, kCashierPassword);
    }
    static void TearDownTestSuite() { _seeded.reset(); }

    // A failed seed or folder fails every test here before any server starts.
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        ASSERT_TRUE(_seeded && _seeded->isValid());
        simtest::copySeededFile(*_seeded, _dir);
    }

    // Port 0 means no fixed address, so tests always reach the server through baseUrl().
    sim::SimOptions options() const {
        sim::SimOptions options;
        options.port = 0;
        options.dataDir = _dir.path().toStdString();
        options.adminPassword = kAdminPassword;
        options.cashierPassword = kCashierPassword;
        return options;
    }

    // Starts a server on the test's data folder; the previous one, if any, stops first.
    SimTestClient& start(const sim::SimOptions& options) {
        // The client goes first and then the server, so the previous server is stopped before the
        // new one opens the same data folder.
        _client.reset();
        _server.reset();
        _server = std::make_unique<sim::SimServer>(options);
        _server->start();
        _client = std::make_unique<SimTestClient>(_server->baseUrl());
        return *_client;
    }
    SimTestClient& start() { return start(options()); }

    // Releases the server so the files it left can be read as they stand after shutdown.
    void stop() {
        _client.reset();
        _server.reset();
    }

    // Every byte the server left in its data folder.
    std::string dataFolderBytes() const {
        // Appends the bytes of every entry in the folder, so side files beside the database are
        // searched too; the order does not matter because the result is only searched with find.
        std::string bytes;
        for (const auto& entry : std::filesystem::directory_iterator(_dir.path().toStdString())) {
            std::ifstream file(entry.path(), std::ios::binary);
            bytes.append(std::istreambuf_iterator<char>(file), {});
        }
        return bytes;
    }

    static inline std::unique_ptr<QTemporaryDir> _seeded;
    QTemporaryDir _dir;
    std::unique_ptr<sim::SimServer> _server;
    std::unique_ptr<SimTestClient> _client;
};

TEST_F(SimServerTest, AdminSignsInAndReadsProfileWithExactTypes) {
    SimTestClient& client = start();
    Answer signIn = client.signIn("admin", kAdminPassword);
    ASSERT_EQ(signIn.status, 200) << signIn.raw;
    EXPECT_EQ(signIn.contentType, "application/json");
    EXPECT_EQ(signIn.body["code"], 0);
    EXPECT_EQ(signIn.body["msg"], "ok");
    const nlohmann::json& token = signIn.body["data"]["token"];
    ASSERT_TRUE(token.is_string());
    // 64 lowercase hexadecimal characters, no prefix and no padding.
    EXPECT_THAT(token.get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{64}"));

    Answer profile = client.get(kProfile, token.get<std::string>());
    ASSERT_EQ(profile.status, 200) << profile.raw;
    EXPECT_EQ(profile.contentType, "application/json");
    EXPECT_TRUE(profile.body["code"].is_number_integer());
    EXPECT_EQ(profile.body["code"], 0);
    const nlohmann::json& data = profile.body["data"];
    EXPECT_EQ(data["nickname"], "admin");
    EXPECT_EQ(data["name"], "店长");
    ASSERT_TRUE(data["current_shop"].is_object());
    EXPECT_TRUE(data["current_shop"]["id"].is_number_integer());
    EXPECT_EQ(data["current_shop"]["id"], 1);
    EXPECT_EQ(data["current_shop"]["name"], "Brisel旗舰店");
    EXPECT_TRUE(data["is_super_admin"].is_boolean());
    EXPECT_EQ(data["is_super_admin"], true);
    ASSERT_TRUE(data["permissions"].is_array());
    // Every permission is a string code; a number or object anywhere in the list fails the check.
    EXPECT_TRUE(std::all_of(data["permissions"].begin(), data["permissions"].end(),
                            [](const nlohmann::json& code) { return code.is_string(); }));
    // Every code the terminal checks exists in the super role's world.
    EXPECT_THAT(data["permissions"].get<std::vector<std::string>>(),
                IsSupersetOf({"mall_order.read", "mall_order.create", "mall_order.update",
                              "mall_order.refund", "mall_refund.read", "mall_refund.update"}));
}

TEST_F(SimServerTest, CashierRoleLacksManagerPermissions) {
    SimTestClient& client = start();
    const std::string token = client.token("cashier", kCashierPassword);
    ASSERT_FALSE(token.empty());

    Answer profile = client.get(kProfile, token);
    ASSERT_EQ(profile.status, 200) << profile.raw;
    const nlohmann::json& data = profile.body["data"];
    EXPECT_EQ(data["name"], "收银员小王");
    EXPECT_TRUE(data["is_super_admin"].is_boolean());
    EXPECT_EQ(data["is_super_admin"], false);
    EXPECT_TRUE(data["current_shop"]["id"].is_number_integer());
    const auto permissions = data["permissions"].get<std::vector<std::string>>();
    EXPECT_THAT(permissions, IsSupersetOf({"mall_order.read", "mall_order.create",
                                           "mall_order.update", "mall_refund.read"}));
    // pos_shift.close is among the codes withheld; the shift tests grant it by hand to show that
    // the code, not the role, allows closing another operator's shift.
    for (const char* withheld :
         {"mall_order.refund", "mall_refund.update", "mall_refund.approve", "pos_shift.close"}) {
        EXPECT_THAT(permissions, Not(Contains(withheld)));
    }
}

// A wrong password, the unseeded default, another account's password and an unknown name all get
// HTTP 200 with code 10001 and the same message, so the answer never tells which part was wrong.
TEST_F(SimServerTest, WrongCredentialsAreRefusedInTheEnvelope) {
    SimTestClient& client = start();
    struct Case {
        const char* username;
        const char* password;
    };
    const Case cases[] = {
        {"admin", "wrong-password"},
        {"admin", "admin123"},  // the default is not the password seeded here
        {"cashier", kAdminPassword},
        {"nobody", kAdminPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.username) + " / " + c.password);
        expectEnvelopeError(client.signIn(c.username, c.password), 200, 10001, "账号或密码错误");
    }
}

// Text that is not JSON, or JSON that is not an object, gets 400. An object whose username or
// password is missing, null, empty or not a string gets 422.
TEST_F(SimServerTest, MalformedSignInBodiesGetAClearEnvelopeError) {
    SimTestClient& client = start();
    struct Case {
        const char* body;
        int status;
        const char* msg;
    };
    const Case cases[] = {
        {"username=admin&password=x", 400, "请求体不是有效的 JSON"},
        {"{\"username\": \"admin\",", 400, "请求体不是有效的 JSON"},
        {"[\"admin\", \"x\"]", 400, "请求体必须是 JSON 对象"},
        {"\"admin\"", 400, "请求体必须是 JSON 对象"},
        {"", 422, "请输入账号和密码"},
        {"null", 422, "请输入账号和密码"},
        {"{}", 422, "请输入账号和密码"},
        {R"({"username": 12345, "password": "x"})", 422, "请输入账号和密码"},
        {R"({"username": "admin"})", 422, "请输入账号和密码"},
        {R"({"username": "admin", "password": null})", 422, "请输入账号和密码"},
        {R"({"username": "admin", "password": ["Owner-Seed-7391"]})", 422, "请输入账号和密码"},
        {R"({"username": "admin", "password": {"text": "x"}})", 422, "请输入账号和密码"},
        {R"({"username": "", "password": "x"})", 422, "请输入账号和密码"},
        {R"({"username": true, "password": false})", 422, "请输入账号和密码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The envelope code is expected to equal the HTTP status for these refusals.
        expectEnvelopeError(client.post(kSessions, c.body), c.status, c.status, c.msg);
    }
    // Broken UTF-8 in a name is refused like any unknown account, not with a 500.
    Answer broken = client.post(kSessions, "{\"username\": \"ad\xff\", \"password\": \"x\"}");
    // Only requires that the answer is not a 500 and carries a nonzero code; the exact status is
    // left open.
    EXPECT_NE(broken.status, 500) << broken.raw;
    EXPECT_TRUE(broken.body.is_object()) << broken.raw;
    EXPECT_NE(broken.body.value("code", 0), 0);
}

TEST_F(SimServerTest, RequestsWithoutAValidTokenGet401) {
    SimTestClient& client = start();
    const std::string token = client.token("admin", kAdminPassword);
    ASSERT_FALSE(token.empty());
    std::string neverIssued = token;
    // Flips the first character to 'b' if it is 'a' and to 'a' otherwise, so the result always
    // differs from the issued token but keeps its length and shape; e.g. "3f…" becomes "af…".
    neverIssued[0] = neverIssued[0] == 'a' ? 'b' : 'a';

    // In order: no header, a scheme with no token, a scheme with an empty token, garbage, a token
    // never issued, a token one character short, the wrong scheme, and a bare token without a
    // scheme.
    const std::vector<std::string> headers = {
        "",
        "Bearer",
        "Bearer ",
        "Bearer garbage",
        "Bearer " + neverIssued,
        "Bearer " + token.substr(0, 63),
        "Basic " + token,
        token,
    };
    for (const std::string& header : headers) {
        SCOPED_TRACE(header);
        // A raw httplib client sends each header exactly as listed, or none at all for the empty
        // case.
        httplib::Client raw(_server->baseUrl());
        httplib::Headers sent;
        if (!header.empty()) {
            sent.emplace("Authorization", header);
        }
        auto result = raw.Get(kProfile, sent);
        ASSERT_TRUE(result);
        // Parsing with exceptions off turns a non-JSON body into a discarded value rather than
        // throwing, so expectUnauthorized reports it as a failed check.
        Answer answer{result->status, result->get_header_value("Content-Type"), result->body,
                      nlohmann::json::parse(result->body, nullptr, false)};
        expectUnauthorized(answer);
    }
    // An empty token on logout gets the same 401 as on a read.
    expectUnauthorized(client.post(kLogout, "", ""));
    // The scheme name is case-insensitive.
    httplib::Client raw(_server->baseUrl());
    auto lower = raw.Get(kProfile, {{"Authorization", "bearer " + token}});
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->status, 200);
}

// Two sign-ins to one account get distinct tokens, so a logout can be seen to revoke only one of
// them.
TEST_F(SimServerTest, LogoutRevokesOnlyThatSignIn) {
    SimTestClient& client = start();
    const std::string first = client.token("admin", kAdminPassword);
    const std::string second = client.token("admin", kAdminPassword);
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);

    Answer logout = client.post(kLogout, "", first);
    ASSERT_EQ(logout.status, 200) << logout.raw;
    EXPECT_EQ(logout.body["code"], 0);
    EXPECT_TRUE(logout.body.contains("data") && logout.body["data"].is_null());

    expectUnauthorized(client.get(kProfile, first));
    // A second logout with a revoked token is a 401, not a repeat success.
    expectUnauthorized(client.post(kLogout, "", first));
    EXPECT_EQ(client.get(kProfile, second).status, 200);
}

TEST_F(SimServerTest, ExpiredTokenIsRefused) {
    sim::SimOptions expiring = options();
    // A zero lifetime makes every token already expired by the time it is used, while sign-in
    // still issues it.
    expiring.tokenTtl = std::chrono::seconds(0);
    SimTestClient& client = start(expiring);
    const std::string token = client.token("cashier", kCashierPassword);
    ASSERT_FALSE(token.empty());
    expectUnauthorized(client.get(kProfile, token));
}

// The token check comes before routing: without a token, a known path and an unknown one answer
// alike with 401.
TEST_F(SimServerTest, UnknownPathNeedsATokenAndThenAnswers404) {
    SimTestClient& client = start();
    const std::string token = client.token("admin", kAdminPassword);
    const std::string unknown = "/api/merchant/mall/v1/no_such_call";

    expectUnauthorized(client.get(unknown));
    expectUnauthorized(client.send("DELETE", unknown, ""));
    expectEnvelopeError(client.get(unknown, token), 404, 404, "接口不存在");
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        expectEnvelopeError(client.send(method, unknown, token), 404, 404, "接口不存在");
    }
    // A known path with a method it does not serve is an unknown call too.
    expectUnauthorized(client.get(kSessions));
    // A path that exists, called with a method it does not serve, gets the same 404 as a path that
    // does not exist.
    expectEnvelopeError(client.get(kSessions, token), 404, 404, "接口不存在");
}

TEST_F(SimServerTest, RestartKeepsAccountsAndSignIns) {
    SimTestClient& first = start();
    const std::string token = first.token("cashier", kCashierPassword);
    ASSERT_FALSE(token.empty());

    sim::SimOptions restarted = options();
    // Once the file exists, the passwords in the options are not applied, so this one must fail
    // while the seeded one still works.
    restarted.adminPassword = "ignored-after-seeding";
    SimTestClient& client = start(restarted);
    // Tokens issued before the restart still work, so sign-ins are kept in the data file.
    EXPECT_EQ(client.get(kProfile, token).status, 200);
    EXPECT_FALSE(client.token("admin", kAdminPassword).empty());
    EXPECT_TRUE(client.token("admin", "ignored-after-seeding").empty());
}

TEST_F(SimServerTest, ResetSeedsAFreshMerchant) {
    SimTestClient& first = start();
    const std::string token = first.token("admin", kAdminPassword);
    ASSERT_FALSE(token.empty());

    sim::SimOptions reset = options();
    // A reset drops the existing data and seeds afresh with the options' passwords: old tokens and
    // the old password both fail, and the shop id is 1 again.
    reset.reset = true;
    reset.adminPassword = "Fresh-Seed-1111";
    SimTestClient& client = start(reset);
    expectUnauthorized(client.get(kProfile, token));
    EXPECT_TRUE(client.token("admin", kAdminPassword).empty());
    const std::string fresh = client.token("admin", "Fresh-Seed-1111");
    ASSERT_FALSE(fresh.empty());
    Answer profile = client.get(kProfile, fresh);
    EXPECT_EQ(profile.body["data"]["current_shop"]["id"], 1);
}

TEST_F(SimServerTest, DataFileHoldsNoTokenOrPasswordInClear) {
    SimTestClient& client = start();
    const std::string adminToken = client.token("admin", kAdminPassword);
    const std::string cashierToken = client.token("cashier", kCashierPassword);
    ASSERT_FALSE(adminToken.empty());
    ASSERT_FALSE(cashierToken.empty());
    // The server is stopped first, so the bytes read are what it left on disk.
    stop();

    const std::string bytes = dataFolderBytes();
    ASSERT_FALSE(bytes.empty());
    // What is there instead: the password hashes and the token digests.
    EXPECT_NE(bytes.find("$argon2id$"), std::string::npos);
    // The digest of a token is stored in a form that a raw byte search finds.
    EXPECT_NE(bytes.find(sim::SimCrypto::tokenDigest(adminToken)), std::string::npos);
    for (const std::string& secret :
         {adminToken, cashierToken, std::string(kAdminPassword), std::string(kCashierPassword)}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << "found in clear: " << secret;
    }
}

TEST_F(SimServerTest, ParallelCallsAreAllAnswered) {
    start();
    const std::string token = _client->token("admin", kAdminPassword);
    ASSERT_FALSE(token.empty());

    // Failures are counted in an atomic and checked once on the main thread after every worker has
    // joined.
    std::atomic<int> failures{0};
    constexpr int kWorkers = 4;
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int worker = 0; worker < kWorkers; ++worker) {
        // Captures by reference: token, failures and the fixture's server outlive the workers
        // because all of them are joined before the test ends.
        workers.emplace_back([&] {
            SimTestClient client(_server->baseUrl());
            // Each worker signs in and out while the others read, so writes meet reads.
            const std::string own = client.token("cashier", kCashierPassword);
            for (int i = 0; i < 15; ++i) {
                // Even rounds read with the shared admin token and odd rounds with the worker's
                // own cashier token; 8 and 7 reads out of the 15.
                Answer answer = client.get(kProfile, i % 2 == 0 ? token : own);
                if (answer.status != 200 || answer.body.value("code", -1) != 0) {
                    ++failures;
                }
            }
            // An empty own token also counts as a failure here, besides the reads that it already
            // failed.
            if (own.empty() || client.post(kLogout, "", own).status != 200) {
                ++failures;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(SimServerTest, DataFileThatIsNotADatabaseIsReportedNotCrashed) {
    const std::filesystem::path file =
        std::filesystem::path(_dir.path().toStdString()) / "merchant-sim.db";
    {
        std::ofstream junk(file, std::ios::binary);
        // 4096 bytes of 'x' in place of the database file.
        junk << std::string(4096, 'x');
    }
    // Opening such a file throws SimDatabaseError from the constructor; the next lines show that a
    // reset on the same folder recovers it.
    EXPECT_THROW(sim::SimServer{options()}, sim::SimDatabaseError);

    sim::SimOptions reset = options();
    reset.reset = true;
    SimTestClient& client = start(reset);
    EXPECT_FALSE(client.token("cashier", kCashierPassword).empty());
}

}  // namespace

namespace {

// The catalogue page is large enough to be compressed; how it goes out depends on what the
// client accepts, and every way decodes to the same answer.
TEST_F(SimServerTest, LargeAnswersGoOutAsGzipOnlyWhenTheClientAcceptsIt) {
    SimTestClient& client = start();
    const std::string token =
        client.signIn("cashier", kCashierPassword).body["data"]["token"].get<std::string>();
    // 200 products per page make the body larger than 1024 bytes, as the check below requires.
    const std::string products = "/api/merchant/mall/v1/mall_products?page=1&per=200";
    httplib::Client plain(_server->baseUrl());
    // With decompression off, the body is exactly the bytes sent, so the encoding can be checked.
    plain.set_decompress(false);
    // The uncompressed baseline, whose parsed JSON every other case must decode to.
    const auto identity =
        plain.Get(products, {{"Authorization", "Bearer " + token}, {"Accept-Encoding", "identity"}});
    ASSERT_TRUE(identity);
    ASSERT_EQ(identity->status, 200);
    EXPECT_FALSE(identity->has_header("Content-Encoding"));
    ASSERT_GT(identity->body.size(), 1024u);
    const auto expected = nlohmann::json::parse(identity->body);

    // gzip is expected only where it is listed with a nonzero weight: listed first, listed with
    // q=0.5, but not with q=0, not when only br is offered, and not without the header.
    const struct {
        const char* accepted;
        bool gzip;
    } cases[] = {
        {"gzip, deflate, br", true}, {"br", false}, {"gzip;q=0, br", false},
        {"deflate, gzip;q=0.5", true}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepted);
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        // An empty entry means the request carries no Accept-Encoding header at all.
        if (*c.accepted != '\0') {
            headers.emplace("Accept-Encoding", c.accepted);
        }
        const auto raw = plain.Get(products, headers);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->get_header_value("Content-Type"), "application/json");
        // Exactly one Content-Encoding header when compressed and none otherwise.
        EXPECT_EQ(raw->get_header_value_count("Content-Encoding"), c.gzip ? 1u : 0u);
        EXPECT_EQ(raw->get_header_value("Content-Encoding"), c.gzip ? "gzip" : "");
        if (c.gzip) {
            ASSERT_GE(raw->body.size(), 2u);
            // The two magic bytes that open every gzip stream.
            EXPECT_EQ(static_cast<unsigned char>(raw->body[0]), 0x1f);
            EXPECT_EQ(static_cast<unsigned char>(raw->body[1]), 0x8b);
            EXPECT_LT(raw->body.size(), identity->body.size());
        }
        // A decoding client reads the same answer.
        httplib::Client decoding(_server->baseUrl());
        const auto decoded = decoding.Get(products, headers);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(nlohmann::json::parse(decoded->body), expected);
    }
}

}  // namespace

namespace {

// The terminal's reachability probe asks the root without a token: a small answer, never
// the 401 or 404 of the service's own paths.
TEST_F(SimServerTest, TheRootAnswersTheProbeWithoutAToken) {
    start();
    httplib::Client raw(_server->baseUrl());
    // A bare client with no Authorization header, as the probe sends it.
    auto result = raw.Get("/");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const nlohmann::json body = nlohmann::json::parse(result->body);
    EXPECT_EQ(body["status"], "ok");
    // The whole body stays under 100 bytes.
    EXPECT_LT(result->body.size(), 100U);
}

}  // namespace
