#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace httplib {
struct Response;
}

namespace sim {

// The service's answer shape: {"code": 0, "msg": "ok", "data": ...} on success, a non-zero
// code and a message for the operator otherwise.
class SimEnvelope {
public:
    static nlohmann::json success(nlohmann::json data);
    static nlohmann::json failure(int code, std::string_view message);

    // Writes `envelope` as the JSON body with the given HTTP status.
    static void write(httplib::Response& response, int httpStatus, const nlohmann::json& envelope);
    static void writeFailure(httplib::Response& response, int httpStatus, int code,
                             std::string_view message);

    // The answer to a request without a valid token.
    static void writeUnauthorized(httplib::Response& response);
};

}  // namespace sim
