/*
 * Turns the settings fixed at build time into the terminal's service address, version name and
 * build number.
 */
#include "core/config/app_config.h"

#include "core/config/build_settings.h"

AppConfig AppConfig::fromBuild() { return AppConfig{QStringLiteral(MALLPOS_BASE_URL)}; }

QString AppConfig::versionName() { return QStringLiteral(MALLPOS_VERSION_NAME); }

int AppConfig::buildNumber() { return MALLPOS_BUILD_NUMBER; }
