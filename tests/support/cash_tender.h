#pragma once

#include "core/utils/money.h"

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace testsupport {

// The customer hands over exactly what is due: for tests of a sale's other steps, which
// would otherwise stop at the cash tender dialog.
inline QCoro::Task<std::optional<Money>> exactCashTender(QWidget*, Money due) {
    co_return due;
}

}  // namespace testsupport
