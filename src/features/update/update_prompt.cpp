/*
 * Runs the update check after start. When the service reports a newer version that should not be
 * skipped, it records the prompt, shows the update dialog over the navigator's overlay and stores
 * the version if the operator chose to ignore it. After every await it checks the guarded service
 * pointer and stops quietly once the service is gone. Any exception is logged here and never
 * reaches the caller.
 */
#include "features/update/update_prompt.h"

#include "core/update/update_service.h"
#include "features/update/update_service_provider.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcUpdatePrompt, "mallpos.update")

QCoro::Task<> UpdatePrompt::silentCheck(AppScope& scope, AppNavigator navigator) {
    // The scope may end while this waits; only the service's guard is used after each await.
    QPointer<UpdateService> service(&updateServiceProvider(scope));
    try {
        const UpdateCheckResult result = co_await service->checkUpdate();
        if (!service || !result.info) {
            co_return;
        }
        const UpdateInfo info = *result.info;
        const bool skip = co_await service->shouldSkipPrompt(info);
        if (!service || skip) {
            co_return;
        }
        // A failure to record the prompt is logged on its own and does not stop the dialog from
        // showing.
        try {
            // The pause counts from now even when the dialog cannot be shown.
            co_await service->markPrompted();
        } catch (const std::exception& error) {
            qCWarning(lcUpdatePrompt).noquote() << "could not note the prompt:" << error.what();
        }
        if (!service) {
            co_return;
        }
        const UpdateDialogResult outcome =
            co_await _show(navigator, info, result.currentLabel(), *service);
        // Only an explicit ignore is stored; a dismissed dialog leaves the version to be offered
        // again by a later check.
        if (!service || outcome != UpdateDialogResult::ignored) {
            co_return;
        }
        co_await service->ignoreVersion(info.versionCode);
    } catch (const std::exception& error) {
        qCWarning(lcUpdatePrompt).noquote() << "update prompt failed:" << error.what();
    }
}

QCoro::Task<UpdateDialogResult> UpdatePrompt::_show(AppNavigator navigator, UpdateInfo info,
                                                    QString currentLabel, UpdateService& service) {
    OverlayHost* host = navigator.overlay();
    // With no overlay host there is nowhere to show the dialog, and reporting dismissed means
    // nothing gets ignored.
    if (!host) {
        co_return UpdateDialogResult::dismissed;
    }
    co_return co_await UpdateDialog::show(host, std::move(info), std::move(currentLabel), service);
}
