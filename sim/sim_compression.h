#pragma once

#include <httplib.h>

namespace sim {

// How the simulator compresses its JSON answers. The HTTP library would pick brotli at its
// highest quality, which took 80 ms for one page of 60 products and more than 200 ms for
// 200: slower than any real service, and it made the terminal look slow. The answers go out
// as gzip at a fast level instead, as a production web server compresses on the fly.
// Install both: the first before routing, the second after.
//
// Request bodies are the other way round: the library would inflate a compressed body without
// any bound (a megabyte of gzip grew to a gigabyte), so the first handler also takes the
// body's Content-Encoding away from it, and the router inflates the body itself, capped.
struct SimCompression {
    static httplib::Server::HandlerResponse takeAcceptedEncodings(const httplib::Request& request,
                                                                  httplib::Response& response);
    static void apply(const httplib::Request& request, httplib::Response& response);

    enum class Inflated { plain, tooLarge, unsupported, corrupt };
    // The request's body as sent before its Content-Encoding, into `out`; `tooLarge` as soon as
    // it would pass `cap` bytes, with no more than that inflated.
    static Inflated requestBody(const httplib::Request& request, std::size_t cap, std::string& out);
};

}  // namespace sim
