/*
 * Finishes the sheet, then opens the records over the window read beforehand, when a callback was
 * given.
 */
#include "features/common/records_check.h"

#include "core/navigation/overlay_host.h"

#include <QWidget>

void checkInRecords(QWidget* sheet, const std::function<void(QWidget*)>& openRecords,
                    std::any result) {
    QWidget* window = sheet->window();
    OverlayHost::finish(sheet, std::move(result));
    if (openRecords && window) {
        openRecords(window);
    }
}
