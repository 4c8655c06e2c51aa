#pragma once

#include <QString>
#include <QUrl>

// Build settings of the terminal. The service address is chosen when the program
// is built (the MALLPOS_BASE_URL cache variable); tests build their own.
struct AppConfig {
    QString baseUrl;

    // Local builds talk to a service on this machine; only they write a request log (which
    // holds members' data). The host must be this machine exactly: "mall-localhost.cn" or
    // "127.0.0.1.example.com" are shops' services like any other.
    bool isLocal() const {
        const QString host = QUrl(baseUrl).host().toLower();
        return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
               host == QLatin1String("localhost");
    }

    static AppConfig fromBuild();
    static QString versionName();
    static int buildNumber();
};
