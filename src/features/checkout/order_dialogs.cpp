/*
 * Builds the dialogs shown at the end of a checkout: a success summary with the amount, trade
 * number and, for cash, the change or the amount still owed, plus two notices for a pending order
 * and for an uncertain collection. Each dialog is a parentless QWidget with a vertical layout. It
 * is handed to the OverlayHost found from the context widget and is not awaited. Its only button
 * closes it through OverlayHost::finish with true as the result. When the context has no host, the
 * dialog is deleted at once and nothing is shown.
 */
#include "features/checkout/order_dialogs.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/sheet_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The caller passes the complete style sheet, so each call sets its own size, weight and colour.
// Word wrap lets a long trade number or sum break across lines inside the fixed dialog width.
QLabel* centred(const QString& text, const QString& name, const QString& style) {
    auto* label = plainLabel(text);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// The connection uses the dialog as its context object, so it goes away with the dialog. The click
// ends the overlay with true as its result.
QPushButton* closeButton(QWidget* dialog, const QString& text, const QString& name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setProperty("role", QStringLiteral("primary"));
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, dialog,
                     [dialog] { OverlayHost::finish(dialog, true); });
    return button;
}

// Takes ownership of the dialog: it goes either to the host or to delete, so a context with no
// host does not leak it.
void present(QWidget* context, QWidget* dialog, int width) {
    if (OverlayHost* host = OverlayHost::of(context)) {
        // Started and left to run: nobody waits for the cashier to close it.
        host->present(dialog, {OverlayKind::Dialog, true, 0, width});
    } else {
        // The dialog was built with no parent, so nothing else would free it here.
        delete dialog;
    }
}

// A titled notice with one "知道了" button, left to run.
void showNotice(QWidget* context, const QString& name, const QString& heading,
                const QString& body) {
    // Both notices share this layout: a title, a body text and one close button, presented 400
    // pixels wide.
    auto* dialog = new QWidget;
    dialog->setObjectName(name);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(12);
    layout->addWidget(dialogTitleLabel(heading));
    layout->addWidget(dialogTextLabel(body));
    layout->addSpacing(6);
    layout->addWidget(closeButton(dialog, QStringLiteral("知道了"), QStringLiteral("gotItButton")));
    present(context, dialog, 400);
}

}  // namespace

// Rows from top to bottom: check icon, title, subtitle, large amount, the optional cash rows,
// trade number and print line, then the done button, presented 360 pixels wide.
void showPaymentSuccessDialog(QWidget* context, Money totalFee, const QString& tradeNo,
                              std::optional<Money> tendered) {
    auto* dialog = new QWidget;
    dialog->setObjectName(QStringLiteral("paymentSuccessDialog"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 28, 24, 20);
    layout->setSpacing(6);
    auto* check = plainLabel();
    check->setPixmap(
        icons::pixmap(QStringLiteral("check_circle"), 64, AppTheme::color(AppTheme::brand)));
    check->setAlignment(Qt::AlignCenter);
    // Only the colour is joined in by concatenation, so the one %1 left in the template is the
    // font size, which each use fills in: 14, 13 and 12 pixels.
    const QString muted = QStringLiteral("font-size: %1px; color: ") +
                          AppTheme::css(AppTheme::mutedText) + QStringLiteral(";");
    layout->addWidget(check);
    layout->addSpacing(6);
    layout->addWidget(centred(QStringLiteral("支付成功"), QStringLiteral("successTitle"),
                              QStringLiteral("font-size: 20px; font-weight: 700; color: %1;")
                                  .arg(AppTheme::css(AppTheme::text))));
    layout->addWidget(
        centred(QStringLiteral("交易已完成"), QStringLiteral("successSubtitle"), muted.arg(14)));
    layout->addSpacing(6);
    layout->addWidget(centred(totalFee.display(), QStringLiteral("successAmount"),
                              QStringLiteral("font-size: 34px; font-weight: 800; color: %1;")
                                  .arg(AppTheme::css(AppTheme::brand))));
    // With no tendered amount (the default), the cash rows are left out entirely.
    if (tendered) {
        layout->addWidget(centred(QStringLiteral("实收 %1").arg(tendered->display()),
                                  QStringLiteral("successTendered"),
                                  QStringLiteral("font-size: 16px; color: %1;")
                                      .arg(AppTheme::css(AppTheme::text))));
        // The service's total may differ from the figure the cash was counted against
        // (points it allowed fewer of): then what is missing is asked for, never a negative
        // change.
        const bool short_ = *tendered < totalFee;
        // Example: tendered 100.00 against a total of 87.50 shows change of 12.50. Tendered 80.00
        // against 87.50 shows 7.50 still to collect. A subtraction is always taken larger minus
        // smaller, so neither row can show a negative amount.
        const QString line = short_
                                 ? QStringLiteral("还需收 %1").arg((totalFee - *tendered).display())
                                 : QStringLiteral("找零 %1").arg((*tendered - totalFee).display());
        layout->addWidget(centred(line, QStringLiteral("successChange"),
                                  QStringLiteral("font-size: 26px; font-weight: 800; color: %1;")
                                      .arg(AppTheme::css(short_ ? AppTheme::error
                                                                : AppTheme::text))));
    }
    layout->addWidget(centred(QStringLiteral("订单号 %1").arg(tradeNo),
                              QStringLiteral("successTradeNo"), muted.arg(13)));
    // This dialog only shows the line about the receipt. It sends nothing to a printer itself.
    layout->addWidget(
        centred(QStringLiteral("已请求打印小票"), QStringLiteral("successPrint"), muted.arg(12)));
    layout->addSpacing(12);
    layout->addWidget(closeButton(dialog, QStringLiteral("完成"), QStringLiteral("doneButton")));
    present(context, dialog, 360);
}

// The trade number is put into the body text so the cashier can look the order up later in the
// payment records.
void showPendingPaymentNotice(QWidget* context, const QString& tradeNo) {
    showNotice(context, QStringLiteral("pendingPaymentNotice"), QStringLiteral("这笔还没收到钱"),
               QStringLiteral("单号 %1 已下单但未收款，货还没出库。\n"
                              "顾客稍后付款仍可到账；要查看或对账，去「收款记录」按这个单号找。")
                   .arg(tradeNo));
}

// The body tells the cashier to check the records before collecting again, because this trade's
// money may already have been taken.
void showUnsettledPaymentNotice(QWidget* context, const QString& tradeNo) {
    showNotice(context, QStringLiteral("unsettledPaymentNotice"),
               QStringLiteral("这笔收款结果未知"),
               QStringLiteral("单号 %1 的钱可能已经扣了。\n"
                              "先去「收款记录」按这个单号核对，确认没有扣款再重新收款，"
                              "别让顾客付两次。")
                   .arg(tradeNo));
}
