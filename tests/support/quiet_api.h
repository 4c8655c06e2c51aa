#pragma once

#include "core/api/api_client.h"

namespace testsupport {

// Client options for tests: the request log goes nowhere.
inline ApiClientOptions quiet() {
    ApiClientOptions options;
    options.logSink = [](const QString&) {};
    return options;
}

}  // namespace testsupport
