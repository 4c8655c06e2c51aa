#pragma once

#include <stdexcept>
#include <string>

namespace sim {

// A refusal that a route handler throws; the router turns it into an envelope with this HTTP
// status, envelope code and message. Business refusals travel under HTTP 200 with a non-zero
// code, malformed requests under a 4xx status.
class SimApiError : public std::runtime_error {
public:
    SimApiError(int httpStatus, int code, const std::string& message)
        : std::runtime_error(message), _httpStatus(httpStatus), _code(code) {}

    static SimApiError refused(int code, const std::string& message) {
        return {200, code, message};
    }
    static SimApiError badRequest(const std::string& message) { return {400, 400, message}; }
    static SimApiError unprocessable(const std::string& message) { return {422, 422, message}; }
    static SimApiError notFound(const std::string& message) { return {404, 404, message}; }

    int httpStatus() const { return _httpStatus; }
    int code() const { return _code; }

private:
    int _httpStatus;
    int _code;
};

}  // namespace sim
