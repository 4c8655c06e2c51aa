#pragma once

#include <QString>

// The permission codes the terminal checks, "{module}.{action}".
namespace permissions {

inline constexpr const char* kOrderRead = "mall_order.read";
inline constexpr const char* kOrderCreate = "mall_order.create";
inline constexpr const char* kOrderUpdate = "mall_order.update";
inline constexpr const char* kOrderRefund = "mall_order.refund";
inline constexpr const char* kRefundRead = "mall_refund.read";
inline constexpr const char* kRefundUpdate = "mall_refund.update";
inline constexpr const char* kRefundApprove = "mall_refund.approve";

}  // namespace permissions

// The cashier-facing name of a code; a code the terminal does not know is its own label.
QString permissionLabel(const QString& code);
