#pragma once

#include <QString>

// What the counter says when it cannot tell whether money was taken: never that it failed,
// never that it was cancelled, only where to look.
inline QString collectionUnknownText() {
    return QStringLiteral("收款结果未知，请到收款记录核对");
}
inline QString cancelUnconfirmedText() {
    return QStringLiteral("未能确认撤销，请到收款记录核对");
}
