#pragma once

#include <any>
#include <functional>

class QWidget;

// Closes `sheet` (finishing it with `result`) and opens the payment records over the window it
// was shown in: where a cashier checks a collection whose outcome is unknown.
void checkInRecords(QWidget* sheet, const std::function<void(QWidget*)>& openRecords,
                    std::any result = false);
