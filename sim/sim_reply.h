#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>

namespace sim {

// What a route handler answers: the envelope's data, and for lists the keys beside it.
struct SimReply {
    SimReply() = default;
    SimReply(nlohmann::json replyData) : data(std::move(replyData)) {}  // NOLINT: implicit

    // A page of a list: `items` as data and the number of all matching records beside it.
    static SimReply list(nlohmann::json items, std::int64_t totalCount) {
        SimReply reply(std::move(items));
        reply.extra["total_count"] = totalCount;
        return reply;
    }

    nlohmann::json data;                              // null when the call has no result
    nlohmann::json extra = nlohmann::json::object();  // merged into the envelope
};

}  // namespace sim
