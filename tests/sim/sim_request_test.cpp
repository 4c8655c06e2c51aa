/*
 * Tests that the request wrapper turns a raw body into a JSON object and reads typed body fields,
 * query parameters and a path id, each refusal as a SimApiError with an HTTP status and message.
 * The outcome helper runs one reader and turns either its text result or the thrown error into an
 * Outcome. Each table test then compares status, message and value per case. A status of 0 means
 * the reader returned normally.
 */
#include "sim_request.h"
#include "sim_api_error.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>

namespace {

using sim::SimApiError;
using sim::SimRequest;

// The outcome of one reader call: its value as text, or the refusal's status and message.
struct Outcome {
    std::string value;
    int status = 0;
    std::string message;
};

// Read is any callable returning std::string. Readers of other types are wrapped in lambdas that
// convert their result to text first.
template <typename Read>
Outcome outcome(Read read) {
    try {
        // A normal return keeps status 0 and an empty message, so success cases compare against 0
        // and "".
        return {read(), 0, {}};
    } catch (const SimApiError& e) {
        return {{}, e.httpStatus(), e.what()};
    }
}

// Turns an optional integer into comparable text, so an empty optional reads as "none" rather than
// a number.
std::string show(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "none";
}

TEST(SimRequestTest, BodyParsing) {
    struct Case {
        const char* raw;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"", 0, ""},
        {" \r\n\t", 0, ""},
        {"null", 0, ""},
        {R"({"a": 1})", 0, ""},
        {"{", 400, "请求体不是有效的 JSON"},
        {"{'a': 1}", 400, "请求体不是有效的 JSON"},
        {"[]", 400, "请求体必须是 JSON 对象"},
        {"12", 400, "请求体必须是 JSON 对象"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        // The parsed body is dumped back to text, so blank, whitespace-only and null bodies can be
        // checked to come back as a JSON object.
        Outcome result = outcome([&] { return SimRequest::parseBody(c.raw).dump(); });
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        if (c.status == 0) {
            // Every accepted input must yield an object; for "" the dump starting with '{' shows
            // an empty body becomes an empty object, not null.
            EXPECT_EQ(result.value.front(), '{');
        }
    }
}

TEST(SimRequestTest, FieldReadersCheckJsonTypes) {
    httplib::Request http;
    // The fields cover each JSON type: 12.0 is a float, "12" is a string, and big is 2^64-1, which
    // fits no signed 64-bit integer.
    SimRequest request(http, std::nullopt, nlohmann::json::parse(R"({
        "name": "小王", "empty": "", "count": 12, "fraction": 12.0, "digits": "12",
        "big": 18446744073709551615, "negative": -3, "yes": true, "nothing": null,
        "list": [1]
    })"));
    using Read = std::function<std::string()>;
    struct Case {
        const char* label;
        Read read;
        std::string value;
        int status;
        std::string message;
    };
    // Missing and null fields share the same missing-parameter message, while an empty string gets
    // its own message. A caller-supplied message replaces the default type message.
    const Case cases[] = {
        {"text", [&] { return request.text("name"); }, "小王", 0, ""},
        {"text empty", [&] { return request.text("empty"); }, "", 422, "参数不能为空：empty"},
        {"text missing", [&] { return request.text("absent"); }, "", 422, "缺少参数：absent"},
        {"text null", [&] { return request.text("nothing"); }, "", 422, "缺少参数：nothing"},
        {"text number", [&] { return request.text("count"); }, "", 422,
         "参数格式错误：count 应为文本"},
        {"text own message", [&] { return request.text("count", "请输入名称"); }, "", 422,
         "请输入名称"},
        {"optional text missing", [&] { return request.optionalText("absent").value_or("none"); },
         "none", 0, ""},
        {"integer", [&] { return std::to_string(request.integer("count")); }, "12", 0, ""},
        {"negative", [&] { return std::to_string(request.integer("negative")); }, "-3", 0, ""},
        {"integer from 12.0", [&] { return std::to_string(request.integer("fraction")); }, "", 422,
         "参数格式错误：fraction 应为整数"},
        {"integer from text", [&] { return std::to_string(request.integer("digits")); }, "", 422,
         "参数格式错误：digits 应为整数"},
        {"integer too big", [&] { return std::to_string(request.integer("big")); }, "", 422,
         "参数格式错误：big 应为整数"},
        {"optional integer null", [&] { return show(request.optionalInteger("nothing")); }, "none",
         0, ""},
        {"number from 12.0", [&] { return std::to_string(request.number("fraction")); },
         "12.000000", 0, ""},
        {"number from integer", [&] { return std::to_string(request.number("count")); },
         "12.000000", 0, ""},
        {"number from text", [&] { return std::to_string(request.number("digits")); }, "", 422,
         "参数格式错误：digits 应为数字"},
        {"flag", [&] { return std::to_string(request.flag("yes")); }, "1", 0, ""},
        {"flag missing", [&] { return std::to_string(request.flag("absent")); }, "0", 0, ""},
        {"flag from number", [&] { return std::to_string(request.flag("count")); }, "", 422,
         "参数格式错误：count 应为布尔值"},
        {"object where text", [&] { return request.text("list"); }, "", 422,
         "参数格式错误：list 应为文本"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The stored std::function satisfies the outcome template, so table cases and inline
        // lambdas share one path.
        Outcome result = outcome(c.read);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.value, c.value);
    }
}

TEST(SimRequestTest, QueryAndPathValues) {
    httplib::Request http;
    http.params.emplace("page", "3");
    http.params.emplace("size", "ten");
    http.params.emplace("empty", "");
    SimRequest request(http, std::nullopt, nlohmann::json::object());
    // Query integers fall back to the given default when the key is absent or its value is empty.
    // Non-numeric text is refused with 422 rather than defaulted.
    EXPECT_EQ(request.queryInteger("page", 1), 3);
    EXPECT_EQ(request.queryInteger("absent", 7), 7);
    EXPECT_EQ(request.queryInteger("empty", 7), 7);
    EXPECT_EQ(request.query("size"), "ten");
    EXPECT_EQ(request.query("absent"), std::nullopt);
    Outcome size = outcome([&] { return std::to_string(request.queryInteger("size", 1)); });
    EXPECT_EQ(size.status, 422);
    EXPECT_EQ(size.message, "参数格式错误：size 应为整数");

    httplib::Request held;
    held.path = "/api/merchant/mall/v1/pos/holds/42";
    // regex_match fills held.matches so capture group 1 holds "42", which pathId parses.
    ASSERT_TRUE(std::regex_match(held.path, held.matches, std::regex(R"(.*/holds/(\d+))")));
    EXPECT_EQ(SimRequest(held, std::nullopt, {}).pathId(), 42);

    httplib::Request huge;
    // Twenty digits exceed the signed 64-bit maximum of 9223372036854775807 (nineteen digits). The
    // overflowing id is expected to give 404, not the 422 used for bad parameters.
    huge.path = "/api/merchant/mall/v1/pos/holds/99999999999999999999";
    ASSERT_TRUE(std::regex_match(huge.path, huge.matches, std::regex(R"(.*/holds/(\d+))")));
    Outcome tooBig =
        outcome([&] { return std::to_string(SimRequest(huge, std::nullopt, {}).pathId()); });
    EXPECT_EQ(tooBig.status, 404);
}

}  // namespace
