#include "app/command_line.h"

#include "core/config/app_config.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <string_view>

namespace command_line {

namespace {

bool asksForInformation(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" ||
            arg == "--version") {
            return true;
        }
    }
    return false;
}

}  // namespace

void answerIfAsked(int argc, char* argv[]) {
    if (!asksForInformation(argc, argv)) {
        return;
    }
    // A core application has no window system, so this works with no display at all.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mall-pos"));
    // The build number tells two builds of one version apart when a shop reports a fault.
    QCoreApplication::setApplicationVersion(QStringLiteral("%1 (build %2)")
                                                .arg(AppConfig::versionName())
                                                .arg(AppConfig::buildNumber()));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Brisel商城收银台 — cashier terminal of the Brisel mall.\n"
                       "Merchant service (fixed when built): %1")
            .arg(AppConfig::fromBuild().baseUrl));
    parser.addHelpOption();
    parser.addVersionOption();
    // Qt's own window-system options may stand beside ours; they are not an error here.
    static_cast<void>(parser.parse(QCoreApplication::arguments()));
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    parser.showHelp(0);
}

}  // namespace command_line
