#pragma once

#include "sim_reply.h"

#include <functional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sim {

class SimAuth;
class SimRequest;

struct SimRouteRule;

// Registers routes on the HTTP server and does for every one of them what the service does
// for every call: the token check (401 envelope), the permission the route needs (403
// envelope naming it; see SimPermissions), reading the JSON body (400 envelope),
// turning SimApiError into its envelope, any other exception into a 500 envelope, and
// writing the success envelope around the handler's reply. Requests that match no route get
// 401 without a valid token and otherwise the 404 envelope "接口不存在".
//
// Patterns are regular expressions over the path; capture groups are read with
// SimRequest::pathId, e.g. router.del(kMall + "/pos/holds/(\\d+)", ...).
class SimRouter {
public:
    using Handler = std::function<SimReply(SimRequest&)>;

    // Test hooks are registered only with `testHooks`; without it their paths are unknown.
    SimRouter(httplib::Server& server, SimAuth& auth, bool testHooks);

    // Each throws std::logic_error for a route that SimPermissions has no rule for.
    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, Handler handler);
    void del(const std::string& pattern, Handler handler);

private:
    void _serve(const httplib::Request& request, httplib::Response& response,
                const Handler& handler, const SimRouteRule& rule, bool readsBody);
    void _answerUnrouted(const httplib::Request& request, httplib::Response& response);

    bool _absent(const SimRouteRule& rule) const;

    httplib::Server& _server;
    SimAuth& _auth;
    bool _testHooks;
};

}  // namespace sim
