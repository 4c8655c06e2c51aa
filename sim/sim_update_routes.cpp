/*
 * Serves the update feed, which tells the terminal whether a newer version exists and where to
 * fetch and how to verify its package, and serves that package for download, whole or by range.
 * The package file named in the options is read fully into memory, its MD5 and SHA-256 are
 * computed once, and handlers share it through a shared pointer. install and installDownload each
 * load it for themselves. options.appFault lets a test break either side: a failing feed, a wrong
 * SHA-256, or a failing, cut-short or slow download.
 */
#include "sim_update_routes.h"

#include "sim_asset_routes.h"
#include "sim_context.h"
#include "sim_options.h"
#include "sim_request.h"
#include "sim_router.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sim {

namespace {

// Path under which the package is served; the feed builds its default download URL from it too.
constexpr const char* kDownloadPrefix = "/downloads/";
// The most bytes the slow fault sends per provider call.
constexpr std::size_t kSlowPiece = 16 * 1024;

// One-shot digest of the whole buffer, returned as lower-case hex with two characters per byte,
// e.g. byte 0xAB gives "ab". That is 32 characters for MD5 and 64 for SHA-256.
std::string digestHex(const EVP_MD* kind, const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// A name that is safe in an address: the file's own name with anything else replaced.
std::string servedName(const std::filesystem::path& file) {
    // Keeps only the last path component and replaces every other character, e.g. "my app(2).apk"
    // becomes "my_app_2_.apk".
    std::string name = file.filename().string();
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain) {
            c = '_';
        }
    }
    // An empty name, or one that starts with a dot, gets a prefix, so ".apk" becomes "package.apk"
    // and the route never ends in a bare dot segment.
    return name.empty() || name[0] == '.' ? "package" + name : name;
}

// Narrows the request's one range (several were dropped before routing) to the package, so
// no answer or Content-Range claims a byte the package lacks; false, answered 416, when the
// range starts past its end.
bool withinPackage(const httplib::Request& request, httplib::Response& response, std::size_t size) {
    // The library slices the answer by the request's ranges after the handler; they are its
    // own mutable object, handed over as const.
    auto& ranges = const_cast<httplib::Request&>(request).ranges;
    // With no range the whole package is sent, so there is nothing to narrow.
    if (ranges.size() != 1) {
        return true;
    }
    const auto total = static_cast<ssize_t>(size);
    auto [first, last] = ranges.front();
    // For a 1000-byte package, a suffix of 200 bytes becomes 800 to 999, and a suffix longer than
    // the package starts at 0.
    if (first < 0) {  // the last `last` bytes
        first = std::max<ssize_t>(0, total - last);
        last = total - 1;
    }
    // An open end (-1) or an end past the package is cut to the last byte, e.g. 500- becomes 500
    // to 999.
    if (last < 0 || last >= total) {
        last = total - 1;
    }
    if (first >= total || first > last) {
        ranges.clear();
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return false;
    }
    ranges.front() = {first, last};
    return true;
}

}  // namespace

std::string SimUpdateRoutes::md5Hex(const std::string& bytes) {
    return digestHex(EVP_md5(), bytes);
}

std::string SimUpdateRoutes::sha256Hex(const std::string& bytes) {
    return digestHex(EVP_sha256(), bytes);
}

// With no file configured there is no package: the feed then gives no size or digests, and no
// download route is made.
std::shared_ptr<const SimAppPackage> SimUpdateRoutes::loadPackage(const SimOptions& options) {
    if (options.appFile.empty()) {
        return nullptr;
    }
    std::ifstream in(options.appFile, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the package file " + options.appFile);
    }
    auto package = std::make_shared<SimAppPackage>();
    package->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    package->fileName = servedName(options.appFile);
    package->md5 = md5Hex(package->bytes);
    package->sha256 = sha256Hex(package->bytes);
    return package;
}

void SimUpdateRoutes::install(SimRouter& router, SimContext& context) {
    // The package pointer is captured by value, so the package lives as long as the handler.
    std::shared_ptr<const SimAppPackage> package = loadPackage(context.options);
    router.get("/api/app/version", [&context, package](SimRequest& request) {
        const SimOptions& options = context.options;
        if (options.appFault == SimOptions::AppFault::feed500) {
            throw std::runtime_error("update feed out of order");
        }
        const std::int64_t currentCode = request.queryInteger("version_code", 0);
        const std::string currentName = request.query("version_name").value_or("");
        // With no offered version, the feed echoes the caller's own version and offers nothing.
        // Otherwise, e.g. offered code 12 against the caller's 10 is new, while a caller sending
        // no code is compared by name.
        if (options.appVersionName.empty()) {
            return SimReply(nlohmann::json{{"has_update", false},
                                           {"latest_version_name", currentName},
                                           {"latest_version_code", currentCode}});
        }
        // A build number decides when both sides give one; otherwise any other name is new.
        const bool newer = options.appVersionCode > 0 && currentCode > 0
                               ? options.appVersionCode > currentCode
                               : options.appVersionName != currentName;
        // A configured URL wins. Otherwise the URL is built on this server's origin when a package
        // exists; with neither, it stays empty.
        std::string url = options.appDownloadUrl;
        if (url.empty() && package) {
            url = SimAssetRoutes::origin(request.http()) + kDownloadPrefix + package->fileName;
        }
        nlohmann::json data{{"has_update", newer},
                            {"latest_version_name", options.appVersionName},
                            {"latest_version_code", options.appVersionCode},
                            {"download_url", url},
                            {"force_update", options.appForceUpdate},
                            {"changelog", options.appChangelog},
                            {"file_size", 0},
                            {"md5", ""},
                            {"sha256", ""}};
        // The field appears only when a minimum is configured.
        if (options.appMinSupportedCode > 0) {
            data["min_supported_version_code"] = options.appMinSupportedCode;
        }
        // Without a package, the size stays 0 and both digests stay empty. wrongDigest replaces
        // only the SHA-256 with the digest of other bytes, so the file never matches it while the
        // MD5 still does.
        if (package) {
            data["file_size"] = package->bytes.size();
            data["md5"] = package->md5;
            data["sha256"] = options.appFault == SimOptions::AppFault::wrongDigest
                                 ? sha256Hex(package->bytes + "tampered")
                                 : package->sha256;
        }
        return SimReply(std::move(data));
    });
}

void SimUpdateRoutes::installDownload(httplib::Server& server, SimContext& context) {
    // Loaded again here, apart from install. With no package, no download route is added.
    std::shared_ptr<const SimAppPackage> package = loadPackage(context.options);
    if (!package) {
        return;
    }
    const std::string route = std::string(kDownloadPrefix) + package->fileName;
    server.Get(route,
               [&context, package](const httplib::Request& request, httplib::Response& response) {
                   const SimOptions& options = context.options;
                   const std::size_t size = package->bytes.size();
                   // The range is checked before the fault switch, so a start past the end gets
                   // 416 whatever the fault.
                   if (!withinPackage(request, response, size)) {
                       return;
                   }
                   switch (options.appFault) {
                       case SimOptions::AppFault::download500:
                           response.status = 500;
                           response.set_content("package store out of order", "text/plain");
                           return;
                       case SimOptions::AppFault::truncated: {
                           // From the start whatever the Range (chunked answers are never sliced),
                           // 60 % of it, then the connection closes.
                           response.status = 200;
                           // For a 1000-byte package, the first 600 bytes are sent.
                           const std::size_t cut = size * 6 / 10;
                           response.set_chunked_content_provider(
                               "application/octet-stream",
                               [package, cut](std::size_t offset, httplib::DataSink& sink) {
                                   // The first call writes everything up to cut. The next call, at
                                   // offset cut, returns false and ends the answer.
                                   if (offset < cut) {
                                       sink.write(package->bytes.data() + offset, cut - offset);
                                       return true;
                                   }
                                   return false;
                               });
                           return;
                       }
                       case SimOptions::AppFault::slow: {
                           const auto pause = options.appSlowPause;
                           response.set_content_provider(
                               size, "application/octet-stream",
                               [package, pause](std::size_t offset, std::size_t length,
                                                httplib::DataSink& sink) {
                                   // Each call pauses and then writes at most kSlowPiece bytes, so
                                   // the library calls again for the rest; a 40 KiB package takes
                                   // at least three calls and three pauses.
                                   std::this_thread::sleep_for(pause);
                                   const std::size_t size = package->bytes.size();
                                   // left stays zero for an offset at or past the end, so nothing
                                   // is written beyond the package.
                                   const std::size_t left = size - std::min(offset, size);
                                   sink.write(package->bytes.data() + offset,
                                              std::min({length, kSlowPiece, left}));
                                   return true;
                               });
                           return;
                       }
                       default:
                           // cpp-httplib answers a Range request with 206 and Content-Range by
                           // itself.
                           response.set_content(package->bytes, "application/octet-stream");
                           return;
                   }
               });
}

}  // namespace sim
