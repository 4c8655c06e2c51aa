/*
 * Finds or creates the single UpdateService, kept as a direct child of the scope's attachments
 * object so that object owns it.
 */
#include "features/update/update_service_provider.h"

#include "core/update/update_service.h"
#include "state/app_scope.h"

#include <QDesktopServices>
#include <QUrl>

std::optional<QString> openWithDesktop(const QString& path) {
    // Returning nullopt means the desktop accepted the file; a returned message reports that
    // nothing could open it.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        return std::nullopt;
    }
    return QStringLiteral("系统没有可打开该安装包的程序");
}

UpdateService& updateServiceProvider(AppScope& scope) {
    QObject& attached = scope.attachments();
    // A later call finds the service made earlier instead of building a second one.
    if (auto* service = attached.findChild<UpdateService*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *service;
    }
    UpdateServiceOptions options = scope.updateOptions();
    if (!options.opener) {
        options.opener = openWithDesktop;
    }
    return *new UpdateService(scope.api(), scope.sessionStore(), std::move(options), &attached);
}
