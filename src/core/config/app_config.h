#pragma once

#include <QString>

// Build settings of the terminal. The service address is chosen when the program
// is built (the MALLPOS_BASE_URL cache variable); tests build their own.
struct AppConfig {
    QString baseUrl;

    // Local builds talk to a service on this machine; only they write a request log.
    bool isLocal() const {
        return baseUrl.contains(QLatin1String("127.0.0.1")) ||
               baseUrl.contains(QLatin1String("localhost"));
    }

    static AppConfig fromBuild();
    static QString versionName();
    static int buildNumber();
};
