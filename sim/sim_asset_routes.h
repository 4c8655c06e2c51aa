#pragma once

#include <cstdint>
#include <string>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace sim {

struct SimContext;

// Pictures of products and categories under the open path /assets/, generated from the
// category's colour, so the terminal loads real images over HTTP.
class SimAssetRoutes {
public:
    static void install(httplib::Server& server, SimContext& context);

    // "http://{host}" as the client reached the simulator, for picture addresses.
    static std::string origin(const httplib::Request& request);
    static std::string productPicture(const std::string& origin, std::int64_t productId);
    static std::string categoryPicture(const std::string& origin, std::int64_t categoryId);
};

}  // namespace sim
