#include "sim_compression.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace sim {

namespace {

// Short answers gain nothing from compression.
constexpr std::size_t kCompressFrom = 1024;
// Where the request's Accept-Encoding waits for the answer.
constexpr const char* kAccepted = "X-Sim-Accept-Encoding";
// Where the request body's Content-Encoding waits for the router.
constexpr const char* kBodyEncoding = "X-Sim-Content-Encoding";

SimCompression::Inflated inflateCapped(const std::string& in, std::size_t cap, std::string& out) {
    z_stream stream{};
    // 15 + 32: a gzip or a zlib wrapper, told apart by its header.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) {
        return SimCompression::Inflated::corrupt;
    }
    std::array<unsigned char, 16 * 1024> piece{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    int result = Z_OK;
    auto outcome = SimCompression::Inflated::plain;
    while (result != Z_STREAM_END) {
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            outcome = SimCompression::Inflated::corrupt;
            break;
        }
        const std::size_t produced = piece.size() - stream.avail_out;
        if (out.size() + produced > cap) {
            outcome = SimCompression::Inflated::tooLarge;
            break;
        }
        out.append(reinterpret_cast<const char*>(piece.data()), produced);
        if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
            outcome = SimCompression::Inflated::corrupt;  // ends before its end
            break;
        }
    }
    inflateEnd(&stream);
    if (outcome != SimCompression::Inflated::plain) {
        out.clear();
    }
    return outcome;
}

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
            return q == std::string_view::npos ||
                   coding.substr(q + 2).find_first_not_of("0.") != std::string_view::npos;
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
    auto& mutableRequest = const_cast<httplib::Request&>(request);
    auto& headers = mutableRequest.headers;
    const auto accepted = headers.find("Accept-Encoding");
    if (accepted != headers.end()) {
        headers.emplace(kAccepted, accepted->second);
        headers.erase("Accept-Encoding");
    }
    const auto encoded = headers.find("Content-Encoding");
    if (encoded != headers.end()) {
        headers.emplace(kBodyEncoding, encoded->second);
        headers.erase("Content-Encoding");
    }
    // Each range of several would carry its own copy of the answer (eight kilobytes of ranges
    // made 810 MB of one package); the whole answer once is what a server may send instead.
    if (mutableRequest.ranges.size() > 1) {
        mutableRequest.ranges.clear();
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

SimCompression::Inflated SimCompression::requestBody(const httplib::Request& request,
                                                     std::size_t cap, std::string& out) {
    out.clear();
    std::string coding = request.get_header_value(kBodyEncoding);
    std::transform(coding.begin(), coding.end(), coding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (coding.empty() || coding == "identity") {
        if (request.body.size() > cap) {
            return Inflated::tooLarge;
        }
        out = request.body;
        return Inflated::plain;
    }
    if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
        return inflateCapped(request.body, cap, out);
    }
    return Inflated::unsupported;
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
