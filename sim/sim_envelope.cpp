/*
 * Builds the service's code/msg/data JSON envelopes and writes them as the response body with its
 * HTTP status; writeFailure and writeUnauthorized only pick the values.
 */
#include "sim_envelope.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace sim {

nlohmann::json SimEnvelope::success(nlohmann::json data) {
    return {{"code", 0}, {"msg", "ok"}, {"data", std::move(data)}};
}

nlohmann::json SimEnvelope::failure(int code, std::string_view message) {
    return {{"code", code}, {"msg", message}, {"data", nullptr}};
}

void SimEnvelope::write(httplib::Response& response, int httpStatus,
                        const nlohmann::json& envelope) {
    response.status = httpStatus;
    // Text that came from a request may hold broken UTF-8; it must not break the answer.
    response.set_content(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
}

void SimEnvelope::writeFailure(httplib::Response& response, int httpStatus, int code,
                               std::string_view message) {
    write(response, httpStatus, failure(code, message));
}

void SimEnvelope::writeUnauthorized(httplib::Response& response) {
    writeFailure(response, 401, 401, "登录已失效，请重新登录");
}

}  // namespace sim
