/*
 * Serves generated PNG squares for products and categories, coloured by the category's stored
 * colour. Each request's numeric id selects that colour through an SQL query, and SimPng::tile
 * draws a 96 by 96 image in it. install registers two GET routes that share answerPicture and
 * differ only in their query. The static helpers build addresses for the same routes from the
 * request's Host header, so links in API replies lead back here. An unknown id and any failure
 * both answer with a 404 envelope.
 */
#include "sim_asset_routes.h"

#include "sim_context.h"
#include "sim_database.h"
#include "sim_envelope.h"
#include "sim_png.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace sim {

namespace {

// Side of the square tile in pixels, used for both width and height.
constexpr int kPictureSize = 96;

bool isHostText(const std::string& host) {
    return !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

// `sql` must take the id as its only parameter and return the colour text in column 0.
void answerPicture(const httplib::Request& request, httplib::Response& response,
                   SimContext& context, const char* sql) {
    try {
        // The route pattern caps the captured id at 12 digits, so stoll cannot overflow.
        const std::int64_t id = std::stoll(request.matches[1].str());
        std::optional<std::string> colour =
            context.database.read([&](SimConnection& db) -> std::optional<std::string> {
                auto row = db.prepare(sql, id);
                if (!row.step()) {
                    return std::nullopt;
                }
                return row.text(0);
            });
        if (!colour) {
            SimEnvelope::writeFailure(response, 404, 404, "图片不存在");
            return;
        }
        // Lets the client reuse a tile for a day without asking again.
        response.set_header("Cache-Control", "max-age=86400");
        response.set_content(SimPng::tile(kPictureSize, kPictureSize, *colour), "image/png");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "merchant-sim: %s failed: %s\n", request.path.c_str(), e.what());
        SimEnvelope::writeFailure(response, 404, 404, "图片不存在");
    }
}

}  // namespace

void SimAssetRoutes::install(httplib::Server& server, SimContext& context) {
    // The handlers capture context by reference, so it must outlive the server.
    server.Get(R"(/assets/products/(\d{1,12})\.png)",
               [&context](const httplib::Request& request, httplib::Response& response) {
                   answerPicture(request, response, context,
                                 "SELECT c.colour FROM products p "
                                 "JOIN categories c ON c.id = p.category_id WHERE p.id = ?");
               });
    server.Get(R"(/assets/categories/(\d{1,12})\.png)", [&context](const httplib::Request& request,
                                                                   httplib::Response& response) {
        answerPicture(request, response, context, "SELECT colour FROM categories WHERE id = ?");
    });
}

std::string SimAssetRoutes::origin(const httplib::Request& request) {
    std::string host = request.get_header_value("Host");
    // A missing or malformed Host falls back to the loopback address, which keeps arbitrary header
    // text out of generated links.
    if (!isHostText(host)) {
        host = "127.0.0.1";
    }
    return "http://" + host;
}

std::string SimAssetRoutes::productPicture(const std::string& origin, std::int64_t productId) {
    return origin + "/assets/products/" + std::to_string(productId) + ".png";
}

std::string SimAssetRoutes::categoryPicture(const std::string& origin, std::int64_t categoryId) {
    return origin + "/assets/categories/" + std::to_string(categoryId) + ".png";
}

}  // namespace sim
