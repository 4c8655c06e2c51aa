#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/cancel_token.h"
#include "support/async.h"
#include "support/fake_service.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::await;
using testsupport::FakeService;
using testsupport::Reply;

namespace {

struct Expected {
    QString message;
    std::optional<qint64> statusCode;
    std::optional<qint64> code;
};

class ApiClientTest : public ::testing::Test {
protected:
    std::unique_ptr<ApiClient> client(const QString& baseUrl, ApiClientOptions options = {}) {
        if (!options.logSink) {
            options.logSink = [this](const QString& line) { log << line; };
        }
        return std::make_unique<ApiClient>(
            AppConfig{baseUrl}, [this] { return token; }, std::move(options));
    }
    std::unique_ptr<ApiClient> client(ApiClientOptions options = {}) {
        return client(service.qBaseUrl(), std::move(options));
    }

    static ApiException failure(std::function<void()> call) {
        try {
            call();
        } catch (const ApiException& error) {
            return error;
        }
        ADD_FAILURE() << "the call did not fail";
        return ApiException(QString());
    }

    static void expectFailure(const ApiException& error, const Expected& expected) {
        EXPECT_EQ(error.message(), expected.message);
        EXPECT_EQ(error.statusCode(), expected.statusCode);
        EXPECT_EQ(error.code(), expected.code);
    }

    FakeService service;
    std::optional<QString> token;
    QStringList log;
};

struct EnvelopeCase {
    const char* name;
    int status;
    std::string body;
    std::optional<nlohmann::json> data;  // set when the call succeeds
    Expected failure;
};

class EnvelopeTest : public ApiClientTest, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(EnvelopeTest, getDataFollowsTheEnvelopeRules) {
    const EnvelopeCase& c = GetParam();
    service.on("GET", "/x", Reply{.status = c.status, .body = c.body});
    auto api = client();
    if (c.data) {
        EXPECT_EQ(await(api->getData(QStringLiteral("/x"))), *c.data);
    } else {
        expectFailure(failure([&] { await(api->getData(QStringLiteral("/x"))); }), c.failure);
    }
}

const nlohmann::json kObject = {{"a", 1}};

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"code0", 200, R"({"code":0,"msg":"ok","data":{"a":1}})", kObject, {}},
        EnvelopeCase{"noCode", 200, R"({"data":{"a":1}})", kObject, {}},
        EnvelopeCase{"nullCode", 200, R"({"code":null,"data":{"a":1}})", kObject, {}},
        EnvelopeCase{"fractionalZero", 200, R"({"code":0.0,"data":{"a":1}})", kObject, {}},
        EnvelopeCase{"noData", 200, R"({"code":0})", nlohmann::json(), {}},
        EnvelopeCase{"refused",
                     200,
                     R"({"code":1001,"msg":"余额不足"})",
                     std::nullopt,
                     {"余额不足", 1001, 1001}},
        EnvelopeCase{
            "refusedNoMsg", 200, R"({"code":1001})", std::nullopt, {"请求失败", 1001, 1001}},
        EnvelopeCase{"numericMsg", 200, R"({"code":7,"msg":12})", std::nullopt, {"12", 7, 7}},
        EnvelopeCase{"textCode",
                     200,
                     R"({"code":"E12","msg":"出错了"})",
                     std::nullopt,
                     {"出错了", std::nullopt, std::nullopt}},
        EnvelopeCase{"textCodeNoMsg",
                     200,
                     R"({"code":"E12"})",
                     std::nullopt,
                     {"请求失败", std::nullopt, std::nullopt}},
        EnvelopeCase{"fractionalCode",
                     200,
                     R"({"code":401.0,"msg":"m"})",
                     std::nullopt,
                     {"m", std::nullopt, std::nullopt}},
        EnvelopeCase{"array", 200, R"([1,2])", std::nullopt, {"服务端返回格式异常", {}, {}}},
        EnvelopeCase{"bareString", 200, R"("ok")", std::nullopt, {"服务端返回格式异常", {}, {}}},
        EnvelopeCase{"notJson", 200, "ok", std::nullopt, {"服务端返回格式异常", {}, {}}},
        EnvelopeCase{"empty", 200, "", std::nullopt, {"服务端返回格式异常", {}, {}}},
        EnvelopeCase{"serverErrorText",
                     500,
                     "<html>oops</html>",
                     std::nullopt,
                     {"请求失败(500)", 500, std::nullopt}},
        EnvelopeCase{"serverErrorNoMessage",
                     500,
                     R"({"code":500})",
                     std::nullopt,
                     {"请求失败(500)", 500, std::nullopt}},
        EnvelopeCase{"unauthorised",
                     401,
                     R"({"code":401,"msg":"登录已失效"})",
                     std::nullopt,
                     {"登录已失效", 401, 401}},
        EnvelopeCase{"errorKey",
                     422,
                     R"({"error":"参数错误"})",
                     std::nullopt,
                     {"参数错误", 422, std::nullopt}},
        EnvelopeCase{"msgBeforeError",
                     400,
                     R"({"msg":"甲","error":"乙","code":"x"})",
                     std::nullopt,
                     {"甲", 400, std::nullopt}},
        EnvelopeCase{"nullMsgFallsToError",
                     409,
                     R"({"msg":null,"error":3,"code":9})",
                     std::nullopt,
                     {"3", 409, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiClientTest, postDataAndDeleteDataUseTheEnvelopeToo) {
    service.on("POST", "/orders", Reply::envelope({{"id", 5}}));
    service.on("DELETE", "/orders/5", Reply::json({{"code", 0}}));
    service.on("DELETE", "/orders/6", Reply::json({{"code", 3}, {"msg", "不能删除"}}));
    auto api = client();

    EXPECT_EQ(await(api->postData(QStringLiteral("/orders"), {{"qty", 2}, {"note", "少冰"}})),
              nlohmann::json({{"id", 5}}));
    await(api->deleteData(QStringLiteral("/orders/5")));
    expectFailure(failure([&] { await(api->deleteData(QStringLiteral("/orders/6"))); }),
                  {"不能删除", 3, 3});

    const auto posted = service.requests("POST", "/orders").at(0);
    EXPECT_EQ(posted.json, nlohmann::json({{"qty", 2}, {"note", "少冰"}}));
    EXPECT_EQ(posted.header("content-type"), "application/json");
    EXPECT_EQ(posted.header("accept"), "application/json");
    EXPECT_TRUE(service.requests("DELETE", "/orders/5").at(0).body.empty());
}

// Qt sends a POST again by itself when the connection closes before any answer. Each call
// carries its own key, and the repeat carries the same one, so that the service can carry out
// what a key asks for once (money must never move twice).
TEST_F(ApiClientTest, everyPostCarriesItsOwnIdempotencyKeyAndARepeatTheSameOne) {
    service.on("POST", "/a", testsupport::Reply::envelope(nullptr));
    service.on("POST", "/dropped", testsupport::Reply::dropped());
    service.on("GET", "/g", testsupport::Reply::envelope(nullptr));
    auto api = client();
    await(api->getData(QStringLiteral("/g")));  // a kept-alive connection to drop
    await(api->postData(QStringLiteral("/a"), nlohmann::json{{"x", 1}}));
    await(api->postData(QStringLiteral("/a"), nlohmann::json{{"x", 1}}));
    const auto calls = service.requests("POST", "/a");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("idempotency-key").size(), 36u);
    EXPECT_NE(calls[0].header("idempotency-key"), calls[1].header("idempotency-key"));
    EXPECT_FALSE(service.requests("GET", "/g").at(0).hasHeader("idempotency-key"));

    failure([&] { await(api->postData(QStringLiteral("/dropped"), nlohmann::json{{"x", 1}})); });
    const auto dropped = service.requests("POST", "/dropped");
    ASSERT_GE(dropped.size(), 1u);
    for (const auto& attempt : dropped) {
        EXPECT_EQ(attempt.header("idempotency-key"), dropped.front().header("idempotency-key"));
    }
}

TEST_F(ApiClientTest, postWithoutDataSendsNoBody) {
    service.on("POST", "/logout", Reply::envelope(nullptr));
    auto api = client();
    EXPECT_TRUE(await(api->postData(QStringLiteral("/logout"))).is_null());
    EXPECT_TRUE(service.requests("POST", "/logout").at(0).body.empty());
}

TEST_F(ApiClientTest, queryValuesTravelInTheirTextForm) {
    service.on("GET", "/list", Reply::envelope(nlohmann::json::array()));
    auto api = client();
    await(api->getList(QStringLiteral("/list"), {{"page", 1},
                                                 {"per", 200},
                                                 {"ratio", 12.0},
                                                 {"on", true},
                                                 {"q", "可乐 & 雪碧"},
                                                 {"skip", nullptr},
                                                 {"ids", {3, 4}}}));
    const auto request = service.requests("GET", "/list").at(0);
    EXPECT_EQ(request.queryValue("page"), "1");
    EXPECT_EQ(request.queryValue("per"), "200");
    EXPECT_EQ(request.queryValue("ratio"), "12.0");
    EXPECT_EQ(request.queryValue("on"), "true");
    EXPECT_EQ(request.queryValue("q"), "可乐 & 雪碧");
    EXPECT_EQ(request.query.count("skip"), 0u);
    EXPECT_EQ(request.query.count("ids"), 2u);
}

struct TotalCase {
    const char* name;
    nlohmann::json envelope;
    size_t items;
    qint64 total;
};

class ListTotalTest : public ApiClientTest, public ::testing::WithParamInterface<TotalCase> {};

TEST_P(ListTotalTest, totalFollowsTheListRules) {
    const TotalCase& c = GetParam();
    service.on("GET", "/list", Reply::json(c.envelope));
    auto api = client();
    const ApiList list = await(api->getList(QStringLiteral("/list")));
    EXPECT_EQ(list.items.size(), c.items);
    EXPECT_EQ(list.total, c.total);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListTotalTest,
    ::testing::Values(
        TotalCase{"totalCountText", {{"code", 0}, {"data", {1, 2}}, {"total_count", "37"}}, 2, 37},
        TotalCase{"totalCountInteger", {{"data", {1}}, {"total_count", 90}, {"total", 5}}, 1, 90},
        TotalCase{
            "totalWhenNoTotalCount", {{"data", {1}}, {"total_count", nullptr}, {"total", 9}}, 1, 9},
        TotalCase{"fractionalTotal", {{"data", {1, 2, 3}}, {"total", 12.0}}, 3, 3},
        TotalCase{"lettersTotal", {{"data", {1, 2}}, {"total_count", "abc"}}, 2, 2},
        TotalCase{"noTotals", {{"data", {1, 2, 3, 4, 5}}}, 5, 5},
        TotalCase{"dataObject", {{"data", {{"a", 1}}}}, 0, 0},
        TotalCase{"noData", {{"code", 0}}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiClientTest, unreachableServiceIsANetworkIssue) {
    auto api = client(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::unusedLoopbackPort()));
    const auto error = failure([&] { await(api->getData(QStringLiteral("/x"))); });
    expectFailure(error, {"无法连接服务器，请检查网络", std::nullopt, std::nullopt});
    EXPECT_TRUE(error.isNetworkIssue());
}

TEST_F(ApiClientTest, connectTimeOut) {
    testsupport::BlackholeListener blackhole;
    ApiClientOptions options;
    options.connectTimeout = std::chrono::milliseconds(300);
    auto api = client(QString::fromStdString(blackhole.baseUrl()), std::move(options));
    const auto error = failure([&] { await(api->getData(QStringLiteral("/x"))); });
    expectFailure(error, {"请求超时，请检查网络", std::nullopt, std::nullopt});
    EXPECT_TRUE(error.isNetworkIssue());
}

TEST_F(ApiClientTest, receiveTimeOutWhenTheAnswerIsTooSlow) {
    service.on("GET", "/slow", Reply{.body = R"({"code":0})", .delay = std::chrono::seconds(3)});
    ApiClientOptions options;
    options.receiveTimeout = std::chrono::milliseconds(300);
    auto api = client(std::move(options));
    const auto error = failure([&] { await(api->getData(QStringLiteral("/slow"))); });
    expectFailure(error, {"请求超时，请检查网络", std::nullopt, std::nullopt});
    EXPECT_TRUE(error.isNetworkIssue());
}

TEST_F(ApiClientTest, aSlowAnswerWithinTheTimeOutsSucceeds) {
    service.on("GET", "/slow",
               Reply{.body = R"({"code":0,"data":1})", .delay = std::chrono::milliseconds(200)});
    ApiClientOptions options;
    options.receiveTimeout = std::chrono::seconds(5);
    auto api = client(std::move(options));
    EXPECT_EQ(await(api->getData(QStringLiteral("/slow"))), 1);
}

TEST_F(ApiClientTest, cancelledBeforeAnyResponse) {
    service.on("GET", "/slow", Reply{.body = R"({"code":0})", .delay = std::chrono::seconds(3)});
    auto api = client();
    CancelToken cancel;
    QTimer::singleShot(100, &cancel, &CancelToken::cancel);
    const auto error = failure([&] { await(api->getData(QStringLiteral("/slow"), {}, &cancel)); });
    expectFailure(error, {"请求失败(-)", std::nullopt, std::nullopt});
    EXPECT_FALSE(error.isNetworkIssue());
}

TEST_F(ApiClientTest, connectionClosedWithoutAnswer) {
    service.on("GET", "/drop", Reply::dropped());
    auto api = client();
    const auto error = failure([&] { await(api->getData(QStringLiteral("/drop"))); });
    expectFailure(error, {"请求失败(-)", std::nullopt, std::nullopt});
}

TEST_F(ApiClientTest, tokenGoesOnlyToTheServiceAndOnlyWhenPresent) {
    service.on("GET", "/me", Reply::envelope(1));
    auto api = client();

    token = std::nullopt;
    await(api->getData(QStringLiteral("/me")));
    token = QString();
    await(api->getData(QStringLiteral("/me")));
    token = QStringLiteral("t-1");
    await(api->getData(QStringLiteral("/me")));
    token = QStringLiteral("t-2");  // re-read on every request
    await(api->getData(QStringLiteral("/me")));

    const auto requests = service.requests("GET", "/me");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[0].hasHeader("authorization"));
    EXPECT_FALSE(requests[1].hasHeader("authorization"));
    EXPECT_EQ(requests[2].header("authorization"), "Bearer t-1");
    EXPECT_EQ(requests[3].header("authorization"), "Bearer t-2");

    // Same machine, other host name: a download mirror, say. It never sees the token.
    const QUrl elsewhere(QStringLiteral("http://localhost:%1/me").arg(service.port()));
    EXPECT_FALSE(api->isServiceUrl(elsewhere));
    const auto raw = await(api->getRaw(elsewhere));
    EXPECT_EQ(raw.status, 200);
    EXPECT_FALSE(service.requests("GET", "/me").back().hasHeader("authorization"));
}

TEST_F(ApiClientTest, serviceUrlComparesSchemeHostAndPort) {
    auto api = client(QStringLiteral("https://pos.example.com"));
    EXPECT_TRUE(api->isServiceUrl(QUrl(QStringLiteral("https://POS.example.com:443/a"))));
    EXPECT_FALSE(api->isServiceUrl(QUrl(QStringLiteral("http://pos.example.com/a"))));
    EXPECT_FALSE(api->isServiceUrl(QUrl(QStringLiteral("https://pos.example.com:8443/a"))));
    EXPECT_FALSE(api->isServiceUrl(QUrl(QStringLiteral("https://files.example.com/a"))));
}

TEST_F(ApiClientTest, rawAccessReadsOutsideTheEnvelopeButFailsLikeTheRest) {
    service.on("GET", "/api/app/version", Reply::json({{"version_code", 7}}));
    service.on("GET", "/gone", Reply{.status = 404, .body = "missing"});
    token = QStringLiteral("tok");
    auto api = client();
    const auto raw = await(api->getRaw(api->urlFor(QStringLiteral("/api/app/version"))));
    EXPECT_EQ(nlohmann::json::parse(raw.body.toStdString()), nlohmann::json({{"version_code", 7}}));
    EXPECT_EQ(service.requests("GET", "/api/app/version").at(0).header("authorization"),
              "Bearer tok");
    expectFailure(failure([&] { await(api->getRaw(api->urlFor(QStringLiteral("/gone")))); }),
                  {"请求失败(404)", 404, std::nullopt});
}

TEST_F(ApiClientTest, requestLogNeverWritesSecrets) {
    service.on("POST", "/api/merchant/v1/sessions",
               Reply::envelope({{"token", "server-secret-token"}}));
    token = QStringLiteral("bearer-secret");
    auto api = client();
    await(api->postData(QStringLiteral("/api/merchant/v1/sessions"),
                        {{"username", "admin"}, {"password", "pass-secret"}}));

    const QString all = log.join(QLatin1Char('\n'));
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(all.contains(QStringLiteral("/api/merchant/v1/sessions")));
    EXPECT_TRUE(all.contains(QStringLiteral("admin")));
    EXPECT_TRUE(all.contains(QStringLiteral("Authorization: ***")));
    for (const char* secret : {"bearer-secret", "pass-secret", "server-secret-token"}) {
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
    }
}

TEST_F(ApiClientTest, isLocalDecidesOnTheRequestLog) {
    EXPECT_TRUE((AppConfig{QStringLiteral("http://127.0.0.1:8787")}.isLocal()));
    EXPECT_TRUE((AppConfig{QStringLiteral("http://localhost:8787")}.isLocal()));
    EXPECT_TRUE((AppConfig{QStringLiteral("http://LOCALHOST")}.isLocal()));
    EXPECT_TRUE((AppConfig{QStringLiteral("http://[::1]:8787")}.isLocal()));
    EXPECT_FALSE((AppConfig{QStringLiteral("https://pos.example.com")}.isLocal()));
    // A shop's service whose name merely contains a local one keeps its customers' data out
    // of the log.
    for (const char* elsewhere :
         {"https://mall-localhost.cn", "https://localhost.example.com", "http://127.0.0.1.nip.io",
          "https://pos.example.com/?next=http://127.0.0.1", "https://user:localhost@pos.cn",
          "https://pos.cn/localhost"}) {
        EXPECT_FALSE((AppConfig{QString::fromLatin1(elsewhere)}.isLocal())) << elsewhere;
    }
}

TEST_F(ApiClientTest, requestLogMasksPhoneNumbers) {
    service.on("GET", "/api/members", Reply::envelope({{{"phone", "13912345678"}}}));
    service.on("POST", "/api/recharges", Reply::envelope({{"mobile", 13800138000LL}}));
    auto api = client();
    await(api->getData(QStringLiteral("/api/members"), {{"keyword", "13912345678"}}));
    await(api->postData(QStringLiteral("/api/recharges"), {{"phone", "13700001234"}}));

    const QString all = log.join(QLatin1Char('\n'));
    for (const char* masked : {"139****5678", "138****8000", "137****1234"}) {
        EXPECT_TRUE(all.contains(QLatin1String(masked))) << masked;
    }
    for (const char* phone : {"13912345678", "13800138000", "13700001234"}) {
        EXPECT_FALSE(all.contains(QLatin1String(phone))) << phone;
    }
}

// Limits small enough to test at their edge.
ApiClientOptions bounded() {
    ApiClientOptions options;
    options.answerLimit = 1000;
    options.largeAnswerLimit = 4000;
    options.errorAnswerLimit = 300;
    return options;
}

// An envelope whose whole body is `size` bytes.
Reply envelopeOfSize(std::size_t size, int status = 200) {
    std::string body = R"({"code":0,"msg":"ok","data":")";
    body += std::string(size - body.size() - 2, 'x') + "\"}";
    return Reply{.status = status, .body = body};
}

TEST_F(ApiClientTest, answersAreReadUpToTheirLimitAndNoFurther) {
    service.on("GET", "/edge", envelopeOfSize(1000));
    service.on("GET", "/past", envelopeOfSize(1001));
    Reply streamedPast = Reply::streamed(R"({"code":0,"data":")", 5000, "\"}");
    service.on("GET", "/streamed", streamedPast);
    service.on("GET", "/catalogue", envelopeOfSize(3900));
    service.on("GET", "/list", envelopeOfSize(3900));
    Reply bigError = Reply::streamed(R"({"code":9,"msg":")", 500, "\"}", 422);
    service.on("GET", "/error", bigError);
    service.on("GET", "/smallError", Reply::json({{"code", 9}, {"msg", "无此会员"}}, 422));
    auto api = client(bounded());

    EXPECT_TRUE(await(api->getData(QStringLiteral("/edge"))).is_string());
    const Expected tooLarge{QStringLiteral("服务返回异常（内容过大）"), std::nullopt, std::nullopt};
    expectFailure(failure([&] { await(api->getData(QStringLiteral("/past"))); }), tooLarge);
    expectFailure(failure([&] { await(api->getData(QStringLiteral("/streamed"))); }), tooLarge);
    expectFailure(failure([&] { await(api->getList(QStringLiteral("/list"))); }), tooLarge);
    EXPECT_NO_THROW(await(api->getList(QStringLiteral("/catalogue"), nlohmann::json::object(),
                                       nullptr, AnswerSize::Catalogue)));
    expectFailure(failure([&] { await(api->getData(QStringLiteral("/error"))); }), tooLarge);
    expectFailure(failure([&] { await(api->getData(QStringLiteral("/smallError"))); }),
                  {QStringLiteral("无此会员"), 422, 9});
}

TEST_F(ApiClientTest, aMoneyCallCutOffByItsLimitHasAnUnknownOutcome) {
    service.on("POST", "/pay", envelopeOfSize(1001));
    auto api = client(bounded());
    const auto error = failure([&] {
        await(api->postOnce(QStringLiteral("/pay"), {{"amount", 1}}, "key-1"));
    });
    EXPECT_EQ(error.message(), QStringLiteral("服务返回异常（内容过大）"));
    EXPECT_TRUE(error.outcomeUnknown());
}

TEST_F(ApiClientTest, aDripFedAnswerEndsAtTheCallsDeadline) {
    Reply drip = Reply::streamed(R"({"code":0,"msg":"ok","data":)", 100, "1}");
    drip.streamChunk = 1;
    drip.streamPause = std::chrono::milliseconds(200);
    service.on("GET", "/drip", drip);
    service.on("POST", "/drip", drip);
    ApiClientOptions options;
    options.callDeadline = std::chrono::milliseconds(1200);
    options.receiveTimeout = std::chrono::seconds(20);
    auto api = client(options);

    QElapsedTimer clock;
    clock.start();
    expectFailure(failure([&] { await(api->getData(QStringLiteral("/drip"))); }),
                  {QStringLiteral("请求超时，请检查网络"), std::nullopt, std::nullopt});
    EXPECT_GE(clock.elapsed(), 1100);
    // Twenty seconds of silence would be needed for the idle time-out; the deadline came first.
    EXPECT_LT(clock.elapsed(), 15000);
    const auto money = failure([&] {
        await(api->postOnce(QStringLiteral("/drip"), {{"amount", 1}}, "key-2"));
    });
    EXPECT_TRUE(money.outcomeUnknown());
    EXPECT_TRUE(money.isNetworkIssue());
}

TEST_F(ApiClientTest, anAnswerNestedPastTheLimitIsRefusedWithoutBeingWalked) {
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    service.on("GET", "/deep", Reply{.body = R"({"code":0,"data":)" + deep + "}"});
    service.on("POST", "/deep", Reply{.body = R"({"code":0,"data":)" + deep + "}"});
    service.on("GET", "/deepError",
               Reply{.status = 500, .body = R"({"code":1,"msg":)" + deep + "}"});
    const std::string fine = std::string(60, '[') + std::string(60, ']');
    service.on("GET", "/fine", Reply{.body = R"({"code":0,"data":)" + fine + "}"});
    auto api = client();

    expectFailure(failure([&] { await(api->getData(QStringLiteral("/deep"))); }),
                  {QStringLiteral("服务返回异常"), std::nullopt, std::nullopt});
    EXPECT_TRUE(failure([&] {
                    await(api->postOnce(QStringLiteral("/deep"), {{"amount", 1}}, "key-3"));
                }).outcomeUnknown());
    expectFailure(failure([&] { await(api->getData(QStringLiteral("/deepError"))); }),
                  {QStringLiteral("请求失败(500)"), 500, std::nullopt});
    EXPECT_TRUE(await(api->getData(QStringLiteral("/fine"))).is_array());
    EXPECT_FALSE(log.isEmpty());
}

TEST(ApiClientHttpsTest, trustedCertificateWorksAndAnUntrustedOneFails) {
    FakeService service(FakeService::Options{.https = true});
    service.on("GET", "/x", Reply::envelope("secure"));
    ASSERT_EQ(service.qBaseUrl().left(8), QStringLiteral("https://"));

    ApiClientOptions trusted;
    trusted.extraCaCertificates = QSslCertificate::fromData(FakeService::caCertificatePem());
    trusted.logSink = [](const QString&) {};
    ApiClient good(
        AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); }, trusted);
    EXPECT_EQ(await(good.getData(QStringLiteral("/x"))), "secure");

    ApiClientOptions other;
    other.extraCaCertificates = QSslCertificate::fromData(FakeService::untrustedCertificatePem());
    other.logSink = [](const QString&) {};
    ApiClient bad(
        AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); }, other);
    try {
        await(bad.getData(QStringLiteral("/x")));
        FAIL() << "an untrusted certificate was accepted";
    } catch (const ApiException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("请求失败(-)"));
        EXPECT_EQ(error.statusCode(), std::nullopt);
        EXPECT_FALSE(error.isNetworkIssue());
    }
}

}  // namespace
