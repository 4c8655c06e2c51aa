/*
 * Carries out a money-moving request's work once per idempotency key. once takes a digest of the
 * body's canonical text, then within one write transaction purges keys older than a day, and
 * either replays the answer kept for the same caller, route and key or runs the work under a
 * savepoint and stores its data or refusal with the key. canonicalText builds that text with an
 * explicit stack instead of recursion.
 */
#include "sim_idempotency.h"

#include "sim_api_error.h"
#include "sim_clock.h"
#include "sim_crypto.h"
#include "sim_database.h"
#include "sim_request.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sim {

namespace {

// How long a key is kept, one day in milliseconds.
constexpr std::int64_t kKeptMs = 24LL * 3600 * 1000;

// What the route answered: data on success, else the refusal to give again.
struct Answer {
    int httpStatus = 200;
    int code = 0;
    std::string message = "ok";
    nlohmann::json data;
};

std::string jsonText(const nlohmann::json& value) {
    // Invalid UTF-8 in a string is replaced rather than making dump throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// A stack of its own rather than dump()'s recursion, which a deep enough body overflowed.
std::string SimIdempotency::canonicalText(const nlohmann::json& root) {
    // One unfinished object or array: the next member to write, and whether a comma must come
    // before it.
    struct Open {
        const nlohmann::json* value;
        nlohmann::json::const_iterator next;
        bool first = true;
    };
    std::string text;
    std::vector<Open> open;
    const auto enter = [&](const nlohmann::json& value) {
        if (value.is_object() && !value.empty()) {
            text += '{';
            open.push_back({&value, value.cbegin()});
        } else if (value.is_array() && !value.empty()) {
            text += '[';
            open.push_back({&value, value.cbegin()});
        } else {
            text += jsonText(value);  // a scalar, {} or []: nothing to recurse into
        }
    };
    // Traced for {"a":[1,{}]}: '{', then "a" and ':', then '[', then 1, ',' and {} written whole,
    // then ']' and '}', giving {"a":[1,{}]}.
    enter(root);
    while (!open.empty()) {
        Open& top = open.back();
        // A finished container is closed and popped, and its parent resumes with its next member.
        if (top.next == top.value->cend()) {
            text += top.value->is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!top.first) {
            text += ',';
        }
        top.first = false;
        const auto item = top.next++;
        if (top.value->is_object()) {
            text += jsonText(item.key());
            text += ':';
        }
        enter(*item);  // may grow `open`; `top` is not used after this
    }
    return text;
}

SimReply SimIdempotency::once(SimDatabase& database, const SimRequest& request, const Work& work) {
    const std::string key = request.http().get_header_value("Idempotency-Key");
    if (key.empty()) {
        return SimReply(database.write(work));
    }
    if (key.size() > kMaxKeyLength) {
        throw SimApiError::badRequest("Idempotency-Key 不能超过 100 个字符");
    }
    const std::int64_t adminId = request.caller().adminId;
    // The method and path together, so the same key on another route is a separate entry.
    const std::string route = request.http().method + " " + request.http().path;
    const std::string digest = SimCrypto::digest(canonicalText(request.body()));

    const Answer answer = database.write([&](SimConnection& db) {
        const std::int64_t now = SimClock::nowMs();
        // Expired keys are purged in the same transaction, before the lookup, so a key older than
        // a day is never replayed.
        db.run("DELETE FROM idempotency_keys WHERE created_at < ?", now - kKeptMs);
        {
            auto kept = db.prepare(
                "SELECT request_digest, http_status, code, message, data FROM idempotency_keys "
                "WHERE admin_id = ? AND route = ? AND idempotency_key = ?",
                adminId, route, key);
            if (kept.step()) {
                // Same caller, route and key with a different body is refused, never replayed.
                if (kept.text(0) != digest) {
                    throw SimApiError::unprocessable(
                        "Idempotency-Key 已用于另一个请求，请换一个新的");
                }
                return Answer{static_cast<int>(kept.integer(1)), static_cast<int>(kept.integer(2)),
                              kept.text(3), nlohmann::json::parse(kept.text(4))};
            }
        }
        Answer fresh;
        // The savepoint lets a refusal undo only the work's writes while the transaction goes on
        // to store the key.
        db.run("SAVEPOINT idempotent_work");
        try {
            fresh.data = work(db);
            db.run("RELEASE idempotent_work");
        } catch (const SimApiError& refusal) {
            db.run("ROLLBACK TO idempotent_work");
            db.run("RELEASE idempotent_work");
            // Only SimApiError is caught here. Any other exception leaves this function before the
            // INSERT, so no key is stored for it. A refusal's data is stored as null.
            fresh = {refusal.httpStatus(), refusal.code(), refusal.what(), nullptr};
        }
        db.run(
            "INSERT INTO idempotency_keys (admin_id, route, idempotency_key, request_digest, "
            "http_status, code, message, data, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            adminId, route, key, digest, fresh.httpStatus, fresh.code, fresh.message,
            jsonText(fresh.data), now);
        return fresh;
    });
    // The refusal is thrown only after write has returned, so the kept key row is not undone by
    // it.
    if (answer.code != 0) {
        throw SimApiError(answer.httpStatus, answer.code, answer.message);
    }
    return SimReply(answer.data);
}

}  // namespace sim
