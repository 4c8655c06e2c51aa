#pragma once

#include <httplib.h>

namespace sim {

// How the simulator compresses its JSON answers. The HTTP library would pick brotli at its
// highest quality, which took 80 ms for one page of 60 products and more than 200 ms for
// 200: slower than any real service, and it made the terminal look slow. The answers go out
// as gzip at a fast level instead, as a production web server compresses on the fly.
// Install both: the first before routing, the second after.
struct SimCompression {
    static httplib::Server::HandlerResponse takeAcceptedEncodings(const httplib::Request& request,
                                                                  httplib::Response& response);
    static void apply(const httplib::Request& request, httplib::Response& response);
};

}  // namespace sim
