#include "app/command_line.h"
#include "app/pos_app.h"
#include "app/cursor_blink.h"
#include "app/startup_stamps.h"
#include "app/window_fit.h"
#include "core/config/app_config.h"
#include "features/common/qt_translations.h"
#include "state/app_scope.h"

#include <QApplication>
#include <QLocale>
#include <QScreen>

int main(int argc, char* argv[]) {
    command_line::answerIfAsked(argc, argv);  // --version, --help: before any display is needed
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mall-pos"));
    QApplication::setOrganizationName(QStringLiteral("tolvik"));
    // The update check reads the running version from here.
    QApplication::setApplicationVersion(AppConfig::versionName());
    QApplication::setApplicationDisplayName(QStringLiteral("Brisel商城收银台"));
    // Docks match the window to the installed desktop entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tolvik.MallPos"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Every text of the terminal is Chinese; the dialogs Qt draws itself follow.
    installQtTranslations(app);

    StartupStamps::installIfAsked();
    CursorBlinkLimit::install();
    AppScope scope;
    PosApp window(scope);
    WindowFit::show(window, *window.screen());
    return QApplication::exec();
}
