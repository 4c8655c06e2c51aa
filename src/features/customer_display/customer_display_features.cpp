/*
 * Registers one feature entry, keyed customer_display, whose action opens the settings sheet on
 * the scope's single display controller, which of creates on first use.
 */
#include "features/customer_display/customer_display_features.h"

#include "core/permission/permissions.h"
#include "features/customer_display/customer_display_controller.h"
#include "features/customer_display/customer_display_sheet.h"
#include "state/app_scope.h"

FeatureEntries customerDisplayFeatures() {
    return {
        {QStringLiteral("customer_display"), QStringLiteral("客显设置"), QString(),
         [](QWidget* context, AppScope& scope) {
             showCustomerDisplaySheet(context, CustomerDisplayController::of(scope));
         }},
    };
}
