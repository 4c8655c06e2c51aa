/*
 * Parses request bodies and reads typed values from them for route handlers. parseBody() first
 * undoes any Content-Encoding within the server's body cap. It then refuses text nested past
 * kMaxDepth before the JSON parser sees it, and turns blank or null bodies into an empty object.
 * Each typed reader goes through _field(), which treats a missing key and a JSON null alike, and
 * each required reader wraps its optional counterpart, so missing and wrongly typed values share
 * missing() and wrongType(). Query and path values go through parseInteger(), which accepts only a
 * complete decimal integer.
 */
#include "sim_request.h"

#include "sim_api_error.h"
#include "sim_compression.h"
#include "sim_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace sim {

namespace {

// An empty message means the handler gave none, so the default text is used.
std::string chosen(std::string_view message, std::string fallback) {
    return message.empty() ? std::move(fallback) : std::string(message);
}

[[noreturn]] void missing(std::string_view key, std::string_view message) {
    throw SimApiError::unprocessable(chosen(message, "缺少参数：" + std::string(key)));
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected,
                            std::string_view message) {
    throw SimApiError::unprocessable(
        chosen(message, "参数格式错误：" + std::string(key) + " 应为" + std::string(expected)));
}

// from_chars must consume the whole text, so "12abc", " 12", "+12", "" and values past int64 all
// give nullopt.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || rest != end) {
        return std::nullopt;
    }
    return value;
}

// Deeper than any request the terminal sends, far shallower than what exhausts a stack.
constexpr int kMaxDepth = 32;

// The deepest nesting of arrays and objects in the text, counted without parsing it, or
// kMaxDepth + 1 as soon as it is passed.
int nesting(std::string_view raw) {
    // Brackets inside strings are skipped, and backslashes are tracked so an escaped quote does
    // not end the string; e.g. {"a":"[["} has depth 1. The loop stops at the first level past
    // kMaxDepth, so text deeper than that never reaches the parser.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : raw) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > kMaxDepth) {
                break;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

SimRequest::SimRequest(const httplib::Request& http, std::optional<SimCaller> caller,
                       nlohmann::json body)
    : _http(http), _caller(std::move(caller)), _body(std::move(body)) {}

nlohmann::json SimRequest::parseBody(const httplib::Request& http) {
    std::string raw;
    // Inflated text past kBodyBytes gives 413 and an unknown encoding 415. A corrupt stream breaks
    // out of the switch to the 400 below.
    switch (SimCompression::requestBody(http, SimHttpServer::kBodyBytes, raw)) {
        case SimCompression::Inflated::plain:
            return parseBody(raw);
        case SimCompression::Inflated::tooLarge:
            throw SimApiError(413, 413, "请求体过大");
        case SimCompression::Inflated::unsupported:
            throw SimApiError(415, 415, "不支持的请求体编码");
        case SimCompression::Inflated::corrupt:
            break;
    }
    throw SimApiError::badRequest("请求格式错误");
}

nlohmann::json SimRequest::parseBody(std::string_view raw) {
    // A body of only whitespace counts as {} without parsing.
    if (raw.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return nlohmann::json::object();
    }
    if (nesting(raw) > kMaxDepth) {
        throw SimApiError::badRequest("请求格式错误");
    }
    // With exceptions off, the parser returns a discarded value instead of throwing.
    nlohmann::json body = nlohmann::json::parse(raw, nullptr, false);
    if (body.is_discarded()) {
        throw SimApiError::badRequest("请求体不是有效的 JSON");
    }
    // A literal null body counts as an empty object, like an empty one.
    if (body.is_null()) {
        return nlohmann::json::object();
    }
    if (!body.is_object()) {
        throw SimApiError::badRequest("请求体必须是 JSON 对象");
    }
    return body;
}

// Throws logic_error, not SimApiError, so the router's std::exception catch answers 500.
const SimCaller& SimRequest::caller() const {
    if (!_caller) {
        throw std::logic_error("caller() read on a route open to anyone");
    }
    return *_caller;
}

// A missing key and a null value both give nullptr, so every reader treats null as absent.
const nlohmann::json* SimRequest::_field(std::string_view key) const {
    auto it = _body.find(key);
    if (it == _body.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::string SimRequest::text(std::string_view key, std::string_view message) const {
    std::optional<std::string> value = optionalText(key, message);
    if (!value) {
        missing(key, message);
    }
    // An empty string passes optionalText() but is refused here with its own message.
    if (value->empty()) {
        throw SimApiError::unprocessable(chosen(message, "参数不能为空：" + std::string(key)));
    }
    return *value;
}

std::optional<std::string> SimRequest::optionalText(std::string_view key,
                                                    std::string_view message) const {
    const nlohmann::json* value = _field(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrongType(key, "文本", message);
    }
    return value->get<std::string>();
}

std::int64_t SimRequest::integer(std::string_view key, std::string_view message) const {
    std::optional<std::int64_t> value = optionalInteger(key, message);
    if (!value) {
        missing(key, message);
    }
    return *value;
}

std::optional<std::int64_t> SimRequest::optionalInteger(std::string_view key,
                                                        std::string_view message) const {
    const nlohmann::json* value = _field(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // nlohmann stores non-negative integer literals as unsigned, so the first branch sees negative
    // values. The second accepts unsigned values up to int64 max; 9223372036854775808, and floats
    // such as 12.0, fall through to wrongType().
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
    wrongType(key, "整数", message);
}

double SimRequest::number(std::string_view key, std::string_view message) const {
    std::optional<double> value = optionalNumber(key, message);
    if (!value) {
        missing(key, message);
    }
    return *value;
}

std::optional<double> SimRequest::optionalNumber(std::string_view key,
                                                 std::string_view message) const {
    const nlohmann::json* value = _field(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Any JSON number, integer or float, is read as a double.
    if (!value->is_number()) {
        wrongType(key, "数字", message);
    }
    return value->get<double>();
}

bool SimRequest::flag(std::string_view key, std::string_view message) const {
    const nlohmann::json* value = _field(key);
    if (value == nullptr) {
        return false;
    }
    // A string such as "true" is refused, not converted.
    if (!value->is_boolean()) {
        wrongType(key, "布尔值", message);
    }
    return value->get<bool>();
}

std::optional<std::string> SimRequest::query(const std::string& key) const {
    if (!_http.has_param(key)) {
        return std::nullopt;
    }
    return _http.get_param_value(key);
}

std::int64_t SimRequest::queryInteger(const std::string& key, std::int64_t fallback,
                                      std::string_view message) const {
    std::optional<std::string> raw = query(key);
    // A missing or empty value gives the fallback, so "?page=" means the same as no page.
    if (!raw || raw->empty()) {
        return fallback;
    }
    std::optional<std::int64_t> value = parseInteger(*raw);
    if (!value) {
        wrongType(key, "整数", message);
    }
    return *value;
}

std::int64_t SimRequest::pathId(std::size_t group) const {
    // group indexes the route's regex captures, with 0 the whole match. A capture that is not a
    // valid int64, such as one too long, answers 404 instead of 422.
    if (group >= _http.matches.size()) {
        throw std::logic_error("the route pattern has no such group");
    }
    std::optional<std::int64_t> id = parseInteger(_http.matches[group].str());
    if (!id) {
        throw SimApiError::notFound("记录不存在");
    }
    return *id;
}

}  // namespace sim
