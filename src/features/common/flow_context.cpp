/*
 * Toasts through the overlay host of whichever widget the context still has; otherwise nothing
 * shows.
 */
#include "features/common/flow_context.h"

#include "core/navigation/overlay_host.h"

void FlowContext::toast(const QString& message) const {
    if (QWidget* context = widget()) {
        if (OverlayHost* host = OverlayHost::of(context)) {
            host->showToast(message);
        }
    }
}
