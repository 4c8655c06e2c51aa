#pragma once

#include "sim_reply.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace sim {

class SimConnection;
class SimDatabase;
class SimRequest;

// Calls that move money are carried out once per "Idempotency-Key". The terminal's HTTP stack
// sends a POST again by itself when the connection drops before the answer, and the first one
// may well have paid out; so the key, the caller and the route are kept with the answer in the
// same transaction as the work, and a repeat gets that answer again without any work done.
// Refusals of the work are kept alike (its writes are undone); what is refused before the work
// runs (a malformed body, a missing permission) depends on the request alone and is not kept.
// A key sent again with another body is refused. Keys are kept for a day.
class SimIdempotency {
public:
    static constexpr std::size_t kMaxKeyLength = 100;

    using Work = std::function<nlohmann::json(SimConnection&)>;

    // Runs `work` in one write transaction and answers its result as data; without the header
    // (or with an empty one) simply that.
    static SimReply once(SimDatabase& database, const SimRequest& request, const Work& work);

    // What a body's digest is taken over: its text with keys in order and no spaces, as
    // nlohmann::json::dump() writes it, but built without recursion, at any depth.
    static std::string canonicalText(const nlohmann::json& body);
};

}  // namespace sim
