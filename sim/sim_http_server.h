#pragma once

#include <httplib.h>

#include <cstddef>

namespace sim {

// The HTTP server with every request bounded on the wire. The library keeps a request line or
// header line of any length in memory, and a chunked body of any length; here each request may
// take at most kRequestBytes from the connection (line, headers and body together, as sent).
// Past that the connection reads no more: the request is answered 413 if it can still be, and
// the connection is closed, so no client holds more than that much of the server's memory.
class SimHttpServer : public httplib::Server {
public:
    // The largest body a route reads, counted after any Content-Encoding is undone.
    static constexpr std::size_t kBodyBytes = std::size_t{1024} * 1024;
    // The request line and headers beside the largest body, with its chunked framing.
    static constexpr std::size_t kRequestBytes = kBodyBytes + std::size_t{64} * 1024;

    SimHttpServer();

    // Whether the request being answered on this thread ran past kRequestBytes.
    static bool requestOverran();

private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace sim
