/*
 * Registers route handlers on an httplib server and wraps each one with authentication, permission
 * checks, body parsing and the JSON envelope. get(), post() and del() look up the route's
 * SimRouteRule by method and pattern, skip test-hook routes when test hooks are off, and register
 * a lambda that calls _serve(). _serve() authenticates, checks the rule's permission, parses the
 * body for POST only, runs the handler and merges the reply's extra keys into the success
 * envelope. A SimApiError becomes its own status, and any other exception a 500. The constructor
 * installs error and exception handlers, so unrouted and failed requests also get an envelope.
 */
#include "sim_router.h"

#include "sim_api_error.h"
#include "sim_auth.h"
#include "sim_envelope.h"
#include "sim_http_server.h"
#include "sim_permissions.h"
#include "sim_request.h"

#include <httplib.h>

#include <cstdio>
#include <exception>

namespace sim {

namespace {

// Answers status and code 500 with a fixed message, so the exception text reaches only stderr.
void writeInternalError(const httplib::Request& request, httplib::Response& response,
                        const char* what) {
    // Only the path goes to the log: query strings and bodies may carry secrets.
    std::fprintf(stderr, "merchant-sim: %s %s failed: %s\n", request.method.c_str(),
                 request.path.c_str(), what);
    SimEnvelope::writeFailure(response, 500, 500, "服务器内部错误");
}

// Messages for statuses the library sets before any route runs; any other status gets a generic
// text.
const char* unroutedMessage(int status) {
    switch (status) {
        case 400:
            return "请求格式错误";
        case 413:
            return "请求体过大";
        case 414:
            return "请求地址过长";
        default:
            return "请求失败";
    }
}

}  // namespace

SimRouter::SimRouter(httplib::Server& server, SimAuth& auth, bool testHooks)
    : _server(server), _auth(auth), _testHooks(testHooks) {
    // Returning Unhandled leaves the response as the route wrote it.
    httplib::Server::HandlerWithResponse fallback = [this](const httplib::Request& request,
                                                           httplib::Response& response) {
        if (!response.body.empty()) {  // a route's own error envelope
            return httplib::Server::HandlerResponse::Unhandled;
        }
        _answerUnrouted(request, response);
        return httplib::Server::HandlerResponse::Handled;
    };
    _server.set_error_handler(std::move(fallback));
    // _serve() catches std::exception itself, so from its handlers only exceptions of other types
    // reach here, logged as "unknown exception" and answered with 500.
    _server.set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
            try {
                std::rethrow_exception(std::move(error));
            } catch (const std::exception& e) {
                writeInternalError(request, response, e.what());
            } catch (...) {
                writeInternalError(request, response, "unknown exception");
            }
        });
}

void SimRouter::get(const std::string& pattern, Handler handler) {
    // The lambda keeps a reference to the rule, so the rule must outlive the server. A test-hook
    // route that is skipped is never registered and answers like any unknown path.
    const SimRouteRule& rule = SimPermissions::ruleFor("GET", pattern);
    if (_absent(rule)) {
        return;
    }
    _server.Get(pattern, [this, handler = std::move(handler), &rule](
                             const httplib::Request& request, httplib::Response& response) {
        _serve(request, response, handler, rule, false);
    });
}

void SimRouter::post(const std::string& pattern, Handler handler) {
    const SimRouteRule& rule = SimPermissions::ruleFor("POST", pattern);
    if (_absent(rule)) {
        return;
    }
    _server.Post(pattern, [this, handler = std::move(handler), &rule](
                              const httplib::Request& request, httplib::Response& response) {
        // Only POST reads a body; GET and DELETE handlers get an empty object.
        _serve(request, response, handler, rule, true);
    });
}

void SimRouter::del(const std::string& pattern, Handler handler) {
    const SimRouteRule& rule = SimPermissions::ruleFor("DELETE", pattern);
    if (_absent(rule)) {
        return;
    }
    _server.Delete(pattern, [this, handler = std::move(handler), &rule](
                                const httplib::Request& request, httplib::Response& response) {
        _serve(request, response, handler, rule, false);
    });
}

bool SimRouter::_absent(const SimRouteRule& rule) const {
    return rule.access == SimAccess::testHook && !_testHooks;
}

void SimRouter::_serve(const httplib::Request& request, httplib::Response& response,
                       const Handler& handler, const SimRouteRule& rule, bool readsBody) {
    try {
        std::optional<SimCaller> caller;
        // Open routes skip authentication and leave caller empty, which SimRequest::caller()
        // refuses.
        if (rule.access != SimAccess::open) {
            caller = _auth.authenticate(request.get_header_value("Authorization"));
            if (!caller) {
                SimEnvelope::writeUnauthorized(response);
                return;
            }
            // Refused before the body is even read: an operator who may not act learns
            // nothing from the route but that.
            if (!rule.permission.empty()) {
                if (std::optional<std::string> lacked =
                        _auth.missingPermission(*caller, rule.permission)) {
                    // 403, with the refusal naming the permission that missingPermission()
                    // reported.
                    SimEnvelope::writeFailure(response, 403, 403, SimPermissions::refusal(*lacked));
                    return;
                }
            }
        }
        // Parse refusals thrown here reach the SimApiError catch as 400, 413 or 415.
        nlohmann::json body = readsBody ? SimRequest::parseBody(request) : nlohmann::json::object();
        SimRequest simRequest(request, std::move(caller), std::move(body));
        SimReply reply = handler(simRequest);
        nlohmann::json envelope = SimEnvelope::success(std::move(reply.data));
        // Extra keys overwrite envelope keys of the same name, e.g. total_count from
        // SimReply::list().
        for (auto& [key, value] : reply.extra.items()) {
            envelope[key] = value;
        }
        SimEnvelope::write(response, 200, envelope);
    } catch (const SimApiError& refusal) {
        SimEnvelope::writeFailure(response, refusal.httpStatus(), refusal.code(), refusal.what());
    } catch (const std::exception& e) {
        writeInternalError(request, response, e.what());
    }
}

void SimRouter::_answerUnrouted(const httplib::Request& request, httplib::Response& response) {
    if (response.status == 404) {
        // An unknown path tells nothing to a caller without a valid token.
        bool signedIn = false;
        // An exception from authentication answers 500 here instead of escaping the error handler.
        try {
            signedIn = _auth.authenticate(request.get_header_value("Authorization")).has_value();
        } catch (const std::exception& e) {
            writeInternalError(request, response, e.what());
            return;
        }
        if (!signedIn) {
            SimEnvelope::writeUnauthorized(response);
            return;
        }
        SimEnvelope::writeFailure(response, 404, 404, "接口不存在");
        return;
    }
    // The library reads a chunked body to its end before any route; one that ran past the
    // cap ended the reading, which it reports as a malformed request.
    if (SimHttpServer::requestOverran()) {
        response.status = 413;
    }
    SimEnvelope::writeFailure(response, response.status, response.status,
                              unroutedMessage(response.status));
}

}  // namespace sim
