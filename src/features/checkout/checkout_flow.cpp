#include "features/checkout/checkout_flow.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/json_reader.h"
#include "core/navigation/overlay_host.h"
#include "core/permission/permissions.h"
#include "core/voice/payment_voice.h"
#include "core/voice/voice_preference.h"
#include "data/repositories/pos_points_repository.h"
#include "data/repositories/pos_repository.h"
#include "data/repositories/pos_shift_repository.h"
#include "features/checkout/camera_scan_page.h"
#include "features/checkout/cash_tender_dialog.h"
#include "features/checkout/order_dialogs.h"
#include "features/checkout/pay_sheet.h"
#include "features/common/confirm_dialog.h"
#include "features/common/permission_check.h"
#include "features/common/unsettled_notice.h"
#include "features/payments/pay_records_sheet.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/cart_orders.h"
#include "state/collection_notifier.h"
#include "state/catalog_provider.h"
#include "state/holds_provider.h"
#include "state/shop_features_provider.h"
#include "state/shop_scope.h"

#include <QPointer>

#include <algorithm>

namespace {

// Who the money was paid through, as the booking question names it.
QString manualPayApp(const std::optional<QString>& method) {
    return method == QStringLiteral("alipay") ? QStringLiteral("支付宝") : QStringLiteral("微信");
}

}  // namespace

CheckoutFlow& CheckoutFlow::of(AppScope& scope) {
    QObject& attached = scope.attachments();
    if (auto* flow = attached.findChild<CheckoutFlow*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *flow;
    }
    return *new CheckoutFlow(scope, &attached);
}

CheckoutFlow::CheckoutFlow(AppScope& scope, QObject* parent) : QObject(parent), _scope(scope) {}

void CheckoutFlow::_setCheckingOut(bool running) {
    if (_checkingOut != running) {
        _checkingOut = running;
        emit checkingOutChanged();
    }
}

QCoro::Task<> CheckoutFlow::_checkout(QWidget* origin, qint64 usedPoints,
                                      std::optional<Money> due) {
    const CartState cart = _scope.cartProvider().value();
    if (cart.isEmpty() || _checkingOut || _scope.cartNotifier().isLocked()) {
        co_return;
    }
    if (!checkPermission(origin, _scope, QString::fromLatin1(permissions::kOrderUpdate))) {
        co_return;
    }
    QPointer<CheckoutFlow> self(this);
    const FlowContext context(origin);
    if (_scope.shopScope().profileBehind()) {
        // The payment switches and the caption may still be the old shop's.
        context.toast(QStringLiteral("账号信息未刷新，请稍后重试"));
        co_return;
    }
    _setCheckingOut(true);
    // Until the service answers, the cart is what is being ordered: nothing may join it.
    _scope.cartNotifier().lockFor(CartLock::checkout);
    std::optional<Money> tendered;
    if (cart.payMethod == PayMethod::cash) {
        const bool tillOpen = co_await _tillOpen();
        if (!self) {
            co_return;
        }
        if (!tillOpen) {
            // Cash taken with no shift running would be in no till's count: said before the
            // customer's money changes hands, and the service refuses it as well.
            _scope.cartNotifier().unlock();
            context.toast(QStringLiteral("请先开班"));
            _setCheckingOut(false);
            co_return;
        }
        // The cash is counted before the order is booked, so the change is known while the
        // customer still stands there, and going back leaves no order behind.
        std::function<QCoro::Task<std::optional<Money>>(QWidget*, Money)> ask = cashTender;
        if (!ask) {
            ask = showCashTenderDialog;
        }
        tendered = co_await ask(origin, due.value_or(cart.payableFee()));
        if (!self) {
            co_return;
        }
        if (!tendered) {
            _scope.cartNotifier().unlock();
            _setCheckingOut(false);
            co_return;
        }
    }
    std::optional<qint64> points;
    QString failure;
    try {
        points = co_await _alignPoints(cart, usedPoints);
    } catch (const JsonFormatError& error) {
        failure = error.message();
    }
    if (!self) {
        co_return;
    }
    std::optional<PosOrder> order;
    bool unknown = false;
    if (points) {
        std::optional<qint64> memberId;
        if (cart.member) {
            memberId = cart.member->id;
        }
        const nlohmann::ordered_json body = PosRepository::checkoutBody(
            cart.holdId, checkoutLinesOf(cart), cart.discount.order,
            PayMethod(cart.payMethod).code(),
            *points >= 1 ? std::optional<qint64>(*points) : std::nullopt, cart.discount.roundOff,
            memberId);
        // Only a lost answer leaves the order unknown, under the key it went under; any answer
        // of the service spends the key.
        const MoneyCall<nlohmann::ordered_json>::Sending<PosOrder> sending =
            [repository = PosRepository(_scope.api()), body](QByteArray key) mutable {
                return repository.submitCheckout(body, std::move(key));
            };
        const MoneyAnswer<PosOrder> answer = co_await _orders.send(body, sending);
        if (!self) {
            co_return;
        }
        order = answer.value;
        unknown = answer.unknown();
        failure = answer.failure;
    }
    if (!order) {
        _scope.cartNotifier().unlock();
        if (unknown) {
            context.toast(QStringLiteral("结算结果未知，请重试或到历史订单核对"));
        } else {
            context.toast(QStringLiteral("结算失败：%1").arg(failure));
        }
        _setCheckingOut(false);
        co_return;
    }
    // The service has the order: this cart is done, whatever the collection brings.
    _scope.cartNotifier().handOver();
    _scope.holdsProvider().invalidate();
    // The service set the goods aside as it took the order: the tiles show what is left.
    QHash<qint64, qint64> sold;
    for (const CartLine& line : cart.lines) {
        sold[line.product.id] += line.quantity;
    }
    _scope.catalogProvider().lowerStock(sold);
    emit orderPlaced();
    try {
        if (order->needPay) {
            co_await _runOnlinePay(context, *order);
        } else {
            _showSuccess(context, *order, tendered);
        }
    } catch (const std::exception&) {
        // The shop's switches went away with the session (a sign-out meanwhile): the order
        // stays open on the service, and this flow must not stay "checking out".
        if (self) {
            _showPendingNotice(context, *order);
        }
    }
    if (self) {
        _setCheckingOut(false);
    }
}

QCoro::Task<bool> CheckoutFlow::_tillOpen() {
    PosShiftRepository shifts(_scope.api());
    try {
        const PosShiftState state = co_await shifts.current();
        co_return state.hasActiveShift;
    } catch (const ApiException&) {
    } catch (const JsonFormatError&) {
    }
    // Not known here: the service, which refuses cash outside a shift, decides.
    co_return true;
}

QCoro::Task<qint64> CheckoutFlow::_alignPoints(CartState cart, qint64 usedPoints) {
    if (usedPoints <= 0) {
        co_return 0;
    }
    QPointer<CheckoutFlow> self(this);
    std::optional<qint64> memberId;
    if (cart.member) {
        memberId = cart.member->id;
    }
    std::optional<PosPointsPreview> answer;
    try {
        answer = co_await PosPointsRepository(_scope.api())
                     .preview(memberId, cart.payableFee(), usedPoints);
    } catch (const ApiException&) {
        // Unreachable: send the chosen points and let the service decide.
    }
    if (!answer) {
        co_return usedPoints;
    }
    if (self) {
        emit pointsPreviewed(*answer);
    }
    co_return std::min(answer->maxDeductionPoints, usedPoints);
}

QCoro::Task<> CheckoutFlow::_runOnlinePay(FlowContext context, PosOrder order) {
    QPointer<CheckoutFlow> self(this);
    const ShopFeatures features = co_await _scope.shopFeaturesProvider().future();
    if (!self || !context.widget()) {
        co_return;
    }
    PosPayRepository repository(_scope.api());
    const WxPayMode mode =
        order.payMethod == QStringLiteral("wepay") ? features.wxPayMode : WxPayMode::qrcode;
    if (mode == WxPayMode::manual) {
        const MoneyOutcome booked = co_await _manualPay(context, repository, order);
        if (booked == MoneyOutcome::done && self) {
            _showSuccess(context, order);
        }
        co_return;
    }
    if (mode == WxPayMode::scan) {
        if (!co_await _collectByCode(context, repository, order, features.cameraScanEnabled) &&
            self) {
            _showPendingNotice(context, order);
        }
        co_return;
    }
    // The choice comes back until the money is confirmed or the cashier lets it be.
    while (self && context.widget()) {
        const std::optional<PayAction> action = co_await showPayActionSheet(
            context.widget(), order.totalFee.yuan(), order.tradeNo, features.manualPayEnabled);
        if (!self) {
            co_return;
        }
        if (!action || *action == PayAction::cancel) {
            _showPendingNotice(context, order);
            co_return;
        }
        if (*action == PayAction::qr) {
            if (!co_await _runQrPay(context, repository, order)) {
                co_return;
            }
        } else if (*action == PayAction::manual) {
            const MoneyOutcome booked = co_await _manualPay(context, repository, order, true);
            if (booked == MoneyOutcome::done) {
                if (self) {
                    _showSuccess(context, order);
                }
                co_return;
            }
            if (booked == MoneyOutcome::unknown) {
                // The order may be booked: no other way of collecting is offered meanwhile.
                co_return;
            }
        } else if (co_await _collectByCode(context, repository, order,
                                           features.cameraScanEnabled)) {
            co_return;
        }
    }
}

QCoro::Task<bool> CheckoutFlow::_collectByCode(FlowContext context, PosPayRepository repository,
                                               PosOrder order, bool cameraScanEnabled) {
    QPointer<CheckoutFlow> self(this);
    const ScanPayOutcome outcome =
        co_await _scanPay(context, repository, order, cameraScanEnabled);
    if (!self) {
        co_return false;
    }
    switch (outcome) {
        case ScanPayOutcome::success:
            _showSuccess(context, order);
            co_return true;
        case ScanPayOutcome::unsettled:
            // The money may have moved: no other way of collecting is offered, and the notice
            // sends the cashier to the records rather than saying nothing was received.
            if (QWidget* at = context.widget()) {
                showUnsettledPaymentNotice(at, order.tradeNo);
            }
            co_return true;
        case ScanPayOutcome::toRecords:
            // Unknown as well, and the cashier is already in the records checking it.
            co_return true;
        case ScanPayOutcome::closed:
            break;
    }
    co_return false;
}

QCoro::Task<ScanPayOutcome> CheckoutFlow::_scanPay(FlowContext context,
                                                   PosPayRepository repository, PosOrder order,
                                                   bool cameraScanEnabled) {
    QWidget* at = context.widget();
    if (!at) {
        co_return ScanPayOutcome::closed;
    }
    ScanPaySheetOptions options = scanPayOptions;
    if (!options.cameraScan) {
        options.cameraScan = [](QWidget* where) { return showWechatCameraScan(where); };
    }
    if (!options.openRecords) {
        options.openRecords = [this](QWidget* window) { _openPayRecords(window); };
    }
    QPointer<CollectionNotifier> collection(&CollectionNotifier::of(_scope));
    const qint64 orderId = order.id;
    const Money amount = order.totalFee;
    collection->askForPaymentCode(orderId, amount);
    options.stageChanged = [collection, orderId, amount](const ScanPaySheet& sheet) {
        if (!collection) {
            return;
        }
        switch (sheet.stage()) {
            case ScanPaySheet::Stage::waiting:
                collection->askForPaymentCode(orderId, amount);
                break;
            case ScanPaySheet::Stage::submitting:
                break;
            case ScanPaySheet::Stage::userPaying:
                collection->customerPaying(orderId);
                break;
            case ScanPaySheet::Stage::success:
                collection->paid(orderId, amount);
                break;
            case ScanPaySheet::Stage::failed:
                // Not a request for another code: after a cancel that went unanswered the
                // money may have moved.
                collection->ended(orderId);
                break;
        }
    };
    const ScanPayOutcome outcome =
        co_await showScanPaySheet(at, order.totalFee.yuan(), cameraScanEnabled, order.id,
                                  repository, order.tradeNo, std::move(options));
    if (collection && outcome != ScanPayOutcome::success) {
        collection->ended(orderId);
    }
    co_return outcome;
}

QCoro::Task<bool> CheckoutFlow::_runQrPay(FlowContext context, PosPayRepository repository,
                                          PosOrder order) {
    QPointer<CheckoutFlow> self(this);
    MerchantQrSheetOptions options = merchantQrOptions;
    options.payMethod = order.payMethod.value_or(QStringLiteral("wepay"));
    const qint64 startedFor = order.id;
    const MoneyCall<qint64>::Sending<PosWechatPay> sending =
        [repository, startedFor](QByteArray key) mutable {
            return repository.wechatPay(startedFor, std::move(key));
        };
    const MoneyAnswer<PosWechatPay> started = co_await _qrStarts.send(startedFor, sending);
    if (!self || !context.widget()) {
        co_return false;
    }
    if (!started.done()) {
        // No code was shown, so no money can have moved: back to the choice to try again (a
        // lost answer under the same key, so the service hands back the code it made) or
        // collect another way.
        context.toast(QStringLiteral("发起收款失败：%1").arg(started.failure));
        co_return true;
    }
    const std::optional<PosWechatPay>& pay = started.value;
    QPointer<CollectionNotifier> collection(&CollectionNotifier::of(_scope));
    const qint64 orderId = order.id;
    // The amount and the code exactly as the cashier's sheet shows them.
    const Money amount = Money::parse(nlohmann::json(pay->amount));
    collection->showMerchantQr(orderId, amount, pay->qrImage, pay->codeUrl);
    MerchantQrSheetOptions sheetOptions = options;
    sheetOptions.statusChanged = [collection, orderId, amount](const MerchantQrSheet& sheet) {
        if (!collection) {
            return;
        }
        if (sheet.status() == QLatin1String("success")) {
            collection->paid(orderId, amount);
        } else {
            collection->ended(orderId);
        }
    };
    // Named before the await: GCC 12 destroys a closure built inside the awaited call twice.
    auto pollStatus = [repository](qint64 mallOrderId, qint64 payRecordId) mutable {
        return repository.wechatPayStatus(mallOrderId, payRecordId);
    };
    const MerchantQrResult result =
        co_await showMerchantQrSheet(context.widget(), order.id, pollStatus, *pay, sheetOptions);
    if (collection && result != MerchantQrResult::success) {
        collection->ended(orderId);
    }
    if (!self) {
        co_return false;
    }
    switch (result) {
        case MerchantQrResult::refresh:
            co_return true;
        case MerchantQrResult::closed:
            _showPendingNotice(context, order);
            break;
        case MerchantQrResult::success:
            _showSuccess(context, order);
            break;
    }
    co_return false;
}

QCoro::Task<MoneyOutcome> CheckoutFlow::_manualPay(FlowContext context,
                                                   PosPayRepository repository, PosOrder order,
                                                   bool askFirst) {
    QPointer<CheckoutFlow> self(this);
    if (askFirst) {
        QWidget* at = context.widget();
        if (!at) {
            co_return MoneyOutcome::refused;
        }
        const bool booked = co_await showConfirmDialog(
            at, QStringLiteral("顾客已经付过款了？"),
            QStringLiteral("确认后会把这笔记为%1已收（%2）并出库，\n"
                           "不会向%1查询是否真的到账。请先核对自己的收款记录。")
                .arg(manualPayApp(order.payMethod), order.totalFee.display()),
            QStringLiteral("已收到，记账"), QStringLiteral("还没有"));
        if (!booked || !self) {
            co_return MoneyOutcome::refused;
        }
    }
    const Booking booking{order.id, order.payMethod.value_or(QStringLiteral("wepay"))};
    QCoro::Task<MoneyAnswer<void>> call = _book(repository, booking);
    const MoneyAnswer<void> answer = co_await std::move(call);
    if (answer.done()) {
        co_return MoneyOutcome::done;
    }
    // A lost answer may follow a booking the service made: only asking again or the records
    // can tell.
    context.toast(answer.unknown() ? QStringLiteral("记账结果未知，请到历史订单核对")
                                   : QStringLiteral("记账失败：%1").arg(answer.failure));
    if (answer.unknown() && self) {
        _holdUnknownBooking(context, repository, order);
    }
    co_return answer.outcome;
}

QCoro::Task<MoneyAnswer<void>> CheckoutFlow::_book(PosPayRepository repository, Booking booking) {
    const MoneyCall<Booking>::Sending<void> sending = [repository,
                                                       booking](QByteArray key) mutable {
        return repository.manualPay(booking.orderId, booking.paymentMethod, std::move(key));
    };
    // The keys outlive the flow: nothing of it is touched after the answer.
    MoneyCall<Booking>& bookings = _bookings;
    co_return co_await bookings.send(booking, sending);
}

QCoro::Task<> CheckoutFlow::_holdUnknownBooking(FlowContext context, PosPayRepository repository,
                                                PosOrder order) {
    QWidget* at = context.widget();
    if (!at) {
        co_return;
    }
    const Liveness liveness(this);
    const Booking booking{order.id, order.payMethod.value_or(QStringLiteral("wepay"))};
    // What asking again learned, read once the notice has closed.
    auto learned = std::make_shared<std::optional<MoneyAnswer<void>>>();
    QPointer<CheckoutFlow> flow(this);
    UnsettledNoticeOptions options;
    options.text = QStringLiteral("记账结果未知，请到历史订单核对");
    options.recheck = [flow, repository, booking, learned]() -> QCoro::Task<bool> {
        return recheckBooking(flow, repository, booking, learned);
    };
    options.openRecords = [flow](QWidget* window) {
        if (flow) {
            flow->_openPayRecords(window);
        }
    };
    QCoro::Task<UnsettledEnd> showing = showUnsettledNotice(at, std::move(options));
    const UnsettledEnd end = co_await std::move(showing);
    if (!liveness || end != UnsettledEnd::settled || !*learned) {
        co_return;
    }
    if ((*learned)->done()) {
        _showSuccess(context, order);
    } else {
        context.toast(QStringLiteral("记账失败：%1").arg((*learned)->failure));
    }
}

QCoro::Task<bool> CheckoutFlow::recheckBooking(
    QPointer<CheckoutFlow> flow, PosPayRepository repository, Booking booking,
    std::shared_ptr<std::optional<MoneyAnswer<void>>> learned) {
    if (!flow) {
        co_return false;
    }
    // The same booking under the same key: the service answers with what it did.
    QCoro::Task<MoneyAnswer<void>> call = flow->_book(repository, booking);
    MoneyAnswer<void> answer = co_await std::move(call);
    if (answer.unknown()) {
        co_return false;
    }
    *learned = std::move(answer);
    co_return true;
}

void CheckoutFlow::_openPayRecords(QWidget* window) {
    showPayRecordsSheet(window, _scope.api());
}

void CheckoutFlow::_showSuccess(const FlowContext& context, const PosOrder& order,
                                std::optional<Money> tendered) {
    CollectionNotifier::of(_scope).paid(order.id, order.totalFee);
    _announceReceived(order);
    if (QWidget* at = context.widget()) {
        showPaymentSuccessDialog(at, order.totalFee, order.tradeNo, tendered);
    }
}

void CheckoutFlow::_showPendingNotice(const FlowContext& context, const PosOrder& order) {
    if (QWidget* at = context.widget()) {
        showPendingPaymentNotice(at, order.tradeNo);
    }
}

QCoro::Task<> CheckoutFlow::_announceReceived(PosOrder order) {
    const QString label = payMethodLabel(order.payMethod);
    if (label.isEmpty()) {
        co_return;
    }
    QPointer<CheckoutFlow> self(this);
    // Speaking never holds up the sale; a failure only means nothing was heard.
    try {
        const bool enabled = co_await _scope.voicePreference().load();
        if (!self || !enabled) {
            co_return;
        }
        PaymentVoice& voice = _scope.paymentVoice();
        const std::optional<QString> reason = co_await voice.unavailableReason();
        if (!self) {
            co_return;
        }
        if (reason) {
            emit voiceUnavailable(*reason);
            co_return;
        }
        co_await voice.announceReceived(order.totalFee.yuan(), label);
    } catch (const std::exception&) {
    }
}
