#include "sim_update_routes.h"

#include "sim_context.h"
#include "sim_options.h"
#include "sim_request.h"
#include "sim_router.h"

namespace sim {

void SimUpdateRoutes::install(SimRouter& router, SimContext& context) {
    router.get("/api/app/version", [&context](SimRequest& request) {
        const SimOptions& options = context.options;
        const std::int64_t currentCode = request.queryInteger("version_code", 0);
        const std::string currentName = request.query("version_name").value_or("");
        if (options.appVersionName.empty()) {
            return SimReply(nlohmann::json{{"has_update", false},
                                           {"latest_version_name", currentName},
                                           {"latest_version_code", currentCode}});
        }
        // A build number decides when both sides give one; otherwise any other name is new.
        const bool newer = options.appVersionCode > 0 && currentCode > 0
                               ? options.appVersionCode > currentCode
                               : options.appVersionName != currentName;
        return SimReply(nlohmann::json{{"has_update", newer},
                                       {"latest_version_name", options.appVersionName},
                                       {"latest_version_code", options.appVersionCode},
                                       {"download_url", options.appDownloadUrl},
                                       {"force_update", options.appForceUpdate},
                                       {"changelog", options.appChangelog},
                                       {"file_size", 0},
                                       {"md5", ""},
                                       {"sha256", ""}});
    });
}

}  // namespace sim
