#pragma once

#include "core/navigation/app_navigator.h"
#include "core/update/update_info.h"
#include "features/update/update_dialog.h"

#include <QCoro/QCoroTask>

class AppScope;
class UpdateService;

// The check after start: offers a newer version unless the operator skipped it or was asked
// within the last day; a forced one is offered every time.
class UpdatePrompt {
public:
    // Never fails; nothing shows when there is nothing to offer or nowhere to show it.
    static QCoro::Task<> silentCheck(AppScope& scope, AppNavigator navigator);

    static QCoro::Task<UpdateDialogResult> _show(AppNavigator navigator, UpdateInfo info,
                                                 QString currentLabel, UpdateService& service);
};
