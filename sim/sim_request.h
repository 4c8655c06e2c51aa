#pragma once

#include "sim_auth.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace sim {

// A route handler's view of one request: the caller, the JSON body, query and path values.
// Every reader refuses a missing or wrongly typed value with SimApiError (422) and a Chinese
// message; `message`, when given, replaces the default one, so a handler states its rule once.
class SimRequest {
public:
    SimRequest(const httplib::Request& http, std::optional<SimCaller> caller, nlohmann::json body);

    // The request body as a JSON object: empty or null counts as {}; anything that is not
    // JSON, JSON that is not an object or JSON nested deeper than any request needs, is
    // refused with 400.
    static nlohmann::json parseBody(std::string_view raw);
    // The same of a request's body once its Content-Encoding is undone: past the body cap
    // (counted inflated) 413, an unknown encoding 415, a broken one 400.
    static nlohmann::json parseBody(const httplib::Request& http);

    const httplib::Request& http() const { return _http; }
    // The signed-in operator; only routes open to anyone have none.
    const SimCaller& caller() const;
    const nlohmann::json& body() const { return _body; }

    // Body fields. Required readers refuse a missing or null value; `text` also an empty one.
    // Integers must be JSON integers: 12.0 is not one.
    std::string text(std::string_view key, std::string_view message = {}) const;
    std::optional<std::string> optionalText(std::string_view key,
                                            std::string_view message = {}) const;
    std::int64_t integer(std::string_view key, std::string_view message = {}) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key,
                                                std::string_view message = {}) const;
    double number(std::string_view key, std::string_view message = {}) const;
    std::optional<double> optionalNumber(std::string_view key, std::string_view message = {}) const;
    // False when missing or null.
    bool flag(std::string_view key, std::string_view message = {}) const;

    // Query string values.
    std::optional<std::string> query(const std::string& key) const;
    std::int64_t queryInteger(const std::string& key, std::int64_t fallback,
                              std::string_view message = {}) const;

    // A number captured by the route's pattern, e.g. the {id} of ".../holds/(\\d+)".
    std::int64_t pathId(std::size_t group = 1) const;

private:
    const nlohmann::json* _field(std::string_view key) const;

    const httplib::Request& _http;
    std::optional<SimCaller> _caller;
    nlohmann::json _body;
};

}  // namespace sim
