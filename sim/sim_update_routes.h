#pragma once

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace sim {

class SimRouter;
struct SimContext;
struct SimOptions;

// The package of the offered version, read once when the routes are installed.
struct SimAppPackage {
    std::string fileName;
    std::string bytes;
    std::string md5;     // lower-case hexadecimal
    std::string sha256;  // lower-case hexadecimal
};

// The update feed and the package download; open to anyone, as the terminal asks before
// signing in (and sends no token to a download host that is not the service's own).
class SimUpdateRoutes {
public:
    static void install(SimRouter& router, SimContext& context);
    // GET /downloads/<name>: the package file, whole or by Range.
    static void installDownload(httplib::Server& server, SimContext& context);

    // Throws std::runtime_error when the file cannot be read; none without a file.
    static std::shared_ptr<const SimAppPackage> loadPackage(const SimOptions& options);
    static std::string md5Hex(const std::string& bytes);
    static std::string sha256Hex(const std::string& bytes);
};

}  // namespace sim
