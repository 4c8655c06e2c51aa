#include "app/pos_app.h"
#include "state/app_scope.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mall-pos"));
    QApplication::setOrganizationName(QStringLiteral("tolvik"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brisel商城收银台"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    AppScope scope;
    PosApp window(scope);
    window.show();
    return QApplication::exec();
}
