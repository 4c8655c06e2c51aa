#include "sim_compression.h"

#include <httplib.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace sim {

namespace {

// Short answers gain nothing from compression.
constexpr std::size_t kCompressFrom = 1024;
// Where the request's Accept-Encoding waits for the answer.
constexpr const char* kAccepted = "X-Sim-Accept-Encoding";

bool acceptsGzip(std::string_view accepted) {
    std::size_t from = 0;
    while (from <= accepted.size()) {
        const std::size_t comma = std::min(accepted.find(',', from), accepted.size());
        std::string_view coding = accepted.substr(from, comma - from);
        const std::size_t start = coding.find_first_not_of(" \t");
        coding = start == std::string_view::npos ? std::string_view() : coding.substr(start);
        const std::size_t end = coding.find_first_of(" \t;");
        const std::string_view name = coding.substr(0, end);
        if (name == "gzip") {
            // "gzip;q=0" declines it.
            const std::size_t q = coding.find("q=");
            return q == std::string_view::npos || coding.substr(q + 2).find_first_not_of("0.") !=
                                                      std::string_view::npos;
        }
        from = comma + 1;
    }
    return false;
}

bool gzip(const std::string& in, std::string& out) {
    z_stream stream{};
    // 15 + 16: a gzip wrapper; level 1: a quarter more bytes than level 9 at a fraction of the
    // time.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    out.resize(deflateBound(&stream, static_cast<uLong>(in.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

}  // namespace

httplib::Server::HandlerResponse SimCompression::takeAcceptedEncodings(
    const httplib::Request& request, httplib::Response&) {
    // The library decides how to compress from what the request accepts, before any handler
    // after routing could change it; with nothing accepted it sends the body as the handlers
    // made it. The request is the library's own mutable object, handed over as const.
    auto& headers = const_cast<httplib::Request&>(request).headers;
    const auto accepted = headers.find("Accept-Encoding");
    if (accepted != headers.end()) {
        headers.emplace(kAccepted, accepted->second);
        headers.erase("Accept-Encoding");
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void SimCompression::apply(const httplib::Request& request, httplib::Response& response) {
    if (response.get_header_value("Content-Type") != "application/json" ||
        response.body.size() < kCompressFrom || response.has_header("Content-Encoding") ||
        !acceptsGzip(request.get_header_value(kAccepted))) {
        return;
    }
    std::string compressed;
    if (gzip(response.body, compressed)) {
        response.body = std::move(compressed);
        // The library has already stated the length of the body it was given.
        response.headers.erase("Content-Length");
        response.set_header("Content-Length", std::to_string(response.body.size()));
        response.set_header("Content-Encoding", "gzip");
        response.set_header("Vary", "Accept-Encoding");
    }
}

}  // namespace sim
