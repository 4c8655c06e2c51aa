/*
 * Registers the sign-in, sign-out and profile routes on the router, all sharing the context's auth
 * and database. Sign-in passes the credentials and the client's remote address to
 * context.auth.signIn, then turns the result into a 429 lockout, a 10001 refusal or a token.
 * Sign-out hands the request's caller to signOut. The profile route looks up the caller's operator
 * in a read transaction and answers 401 once the account is gone.
 */
#include "sim_session_routes.h"

#include "sim_api_error.h"
#include "sim_auth.h"
#include "sim_context.h"
#include "sim_database.h"
#include "sim_request.h"
#include "sim_router.h"

#include <httplib.h>

#include <optional>
#include <string>

namespace sim {

namespace {

constexpr const char* kCredentialsNeeded = "请输入账号和密码";

// The profile of an operator, or none when the account no longer exists.
std::optional<nlohmann::json> profile(SimConnection& db, const SimCaller& caller) {
    // ?1 is the operator and ?2 the session's token digest; both LEFT JOINs leave columns 4 and 5
    // NULL when the session has no shop chosen, giving a null current_shop.
    auto admin = db.prepare(
        "SELECT a.name, a.nickname, a.role_id, r.is_super, s.id, s.name "
        "FROM admins a JOIN roles r ON r.id = a.role_id "
        "LEFT JOIN sessions x ON x.token_digest = ?2 "
        "LEFT JOIN shops s ON s.id = x.shop_id WHERE a.id = ?1",
        caller.adminId, caller.tokenDigest);
    // No row means the admin row (or its role) no longer exists; the profile route turns this into
    // a 401.
    if (!admin.step()) {
        return std::nullopt;
    }
    const bool isSuper = admin.integer(3) != 0;
    nlohmann::json currentShop = nullptr;
    if (!admin.isNull(4)) {
        currentShop = {{"id", admin.integer(4)}, {"name", admin.text(5)}};
    }

    // A super role is given every code there is, as the back office lists them.
    auto codes = isSuper ? db.prepare("SELECT code FROM permissions ORDER BY code")
                         : db.prepare(
                               "SELECT permission FROM role_permissions "
                               "WHERE role_id = ? ORDER BY permission",
                               admin.integer(2));
    // A role with no permission rows still gets an empty array rather than null.
    nlohmann::json permissions = nlohmann::json::array();
    while (codes.step()) {
        permissions.push_back(codes.text(0));
    }
    return nlohmann::json{{"nickname", admin.text(1)},
                          {"name", admin.text(0)},
                          {"current_shop", currentShop},
                          {"permissions", permissions},
                          {"is_super_admin", isSuper}};
}

}  // namespace

void SimSessionRoutes::install(SimRouter& router, SimContext& context) {
    router.post("/api/merchant/v1/sessions", [&context](SimRequest& request) -> SimReply {
        // Both fields carry the same refusal text, so a client cannot tell which of the two was
        // missing.
        const std::string username = request.text("username", kCredentialsNeeded);
        const std::string password = request.text("password", kCredentialsNeeded);
        const SimSignIn signIn =
            context.auth.signIn(username, password, request.http().remote_addr);
        // The lockout is checked before the token, so a locked account is answered with 429 and
        // never with 10001.
        if (signIn.lockedFor.count() > 0) {
            // The milliseconds are rounded up to whole minutes so the message never says zero: 1
            // ms gives 1 minute, and 60001 ms gives (60001 + 59999) / 60000 = 2.
            const auto minutes = (signIn.lockedFor.count() + 59999) / 60000;
            throw SimApiError(429, 429,
                              "登录失败次数过多，请 " + std::to_string(minutes) + " 分钟后再试");
        }
        if (!signIn.token) {
            throw SimApiError::refused(10001, "账号或密码错误");
        }
        return nlohmann::json{{"token", *signIn.token}};
    });

    router.post("/api/merchant/v1/sessions/logout", [&context](SimRequest& request) {
        context.auth.signOut(request.caller());
        return SimReply();
    });

    router.get("/api/merchant/common/v1/admins/info", [&context](SimRequest& request) {
        std::optional<nlohmann::json> data =
            context.database.read([&](SimConnection& db) { return profile(db, request.caller()); });
        if (!data) {
            throw SimApiError(401, 401, "登录已失效，请重新登录");
        }
        return SimReply(std::move(*data));
    });
}

}  // namespace sim
