/*
 * Shows an order's payment code, asks the service on a timer how the collection stands, and ends
 * with a result chosen by the sheet's single button. The constructor builds the widgets, starts
 * the timer and draws the pending state. Each `_tick` either fires `_ask` or, once the limit has
 * passed, settles as "expired". `_ask` settles on a settled or failed answer, and `_settle` stops
 * the timer, stores the status, redraws and tells `statusChanged`. `_status` is the one piece of
 * state: `_rebuild` draws from it and the button's handler maps it to a `MerchantQrResult`.
 * `showMerchantQrSheet` presents the sheet through the overlay host and turns its answer back into
 * a result.
 */
#include "features/checkout/merchant_qr_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "core/utils/money.h"
#include "data/qr_picture.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace {
// The code square keeps a fixed size. The picture is scaled into `kPicture`, leaving 24 px across
// for the 10 px padding and 1 px border on each side.
constexpr int kBlock = 260;
constexpr int kPicture = 236;
}  // namespace

MerchantQrSheet::MerchantQrSheet(qint64 orderId, MerchantQrStatusFunction status, PosWechatPay pay,
                             MerchantQrSheetOptions options, QWidget* parent)
    : QWidget(parent),
      _orderId(orderId),
      _statusFunction(std::move(status)),
      _pay(std::move(pay)),
      _options(options),
      _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("merchantQrSheet"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#merchantQrSheet { background: %1; }")
                      .arg(AppTheme::css(AppTheme::pageBackground)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    _titleIcon = plainLabel();
    _title = plainLabel();
    _title->setObjectName(QStringLiteral("qrTitle"));
    _title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700; color: %1;")
                              .arg(AppTheme::css(AppTheme::text)));
    // The amount goes through JSON and `Money::parse`, so it is shown in yuan however
    // `_pay.amount` is stored.
    _amount = plainLabel(QStringLiteral("¥%1").arg(
        Money::parse(nlohmann::json(_pay.amount)).yuan()));
    _amount->setObjectName(QStringLiteral("qrAmount"));
    _amount->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 800; color: %1;")
                               .arg(AppTheme::css(AppTheme::brandDark)));
    header->addWidget(_titleIcon);
    header->addWidget(_title);
    header->addStretch(1);
    header->addWidget(_amount);
    layout->addLayout(header);

    _block = plainLabel();
    _block->setObjectName(QStringLiteral("qrBlock"));
    _block->setFixedSize(kBlock, kBlock);
    _block->setAlignment(Qt::AlignCenter);
    _block->setWordWrap(true);
    // Selectable so the code URL can be copied when no picture could be decoded.
    _block->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _block->setStyleSheet(QStringLiteral("QLabel#qrBlock { background: white; border: 1px solid %1;"
                                         " border-radius: 12px; font-size: 12px; color: %2;"
                                         " padding: 10px; }")
                              .arg(AppTheme::css(AppTheme::border),
                                   AppTheme::css(AppTheme::mutedText)));
    layout->addWidget(_block, 0, Qt::AlignHCenter);

    _note = plainLabel();
    _note->setObjectName(QStringLiteral("qrNote"));
    _note->setWordWrap(true);
    _note->setAlignment(Qt::AlignCenter);
    layout->addWidget(_note);

    _button = new QPushButton;
    _button->setObjectName(QStringLiteral("qrButton"));
    _button->setCursor(Qt::PointingHandCursor);
    // "success" finishes as success; "pending" finishes as closed, because the cashier stopped
    // waiting; "expired" or "failed" finish as refresh, which asks for a new code. The timer is
    // stopped first so no question is sent after the sheet ends.
    connect(_button, &QPushButton::clicked, this, [this] {
        const MerchantQrResult result = _status == QLatin1String("success") ? MerchantQrResult::success
                                      : _status == QLatin1String("pending")
                                          ? MerchantQrResult::closed
                                          : MerchantQrResult::refresh;
        _timer->stop();
        OverlayHost::finish(this, result);
    });
    layout->addWidget(_button);

    connect(_timer, &QTimer::timeout, this, &MerchantQrSheet::_tick);
    // The first tick only comes one interval after opening. With 2000 ms and 300 s, the last
    // question goes out about 302 s after the sheet appears.
    _timer->start(_options.tickInterval);
    _rebuild();
}

void MerchantQrSheet::_tick() {
    // After `_settle` or the button, the timer is stopped, so a tick already queued does nothing.
    if (_status == QLatin1String("success") || !_timer->isActive()) {
        return;
    }
    if (!_startedAt.isValid()) {
        _startedAt.start();
    }
    // The clock starts at the first tick, and an elapsed time exactly equal to the limit still
    // asks.
    if (std::chrono::nanoseconds(_startedAt.nsecsElapsed()) <= _options.limit) {
        // Ticks do not wait for earlier answers; each answer is judged when it arrives.
        _ask();
        return;
    }
    _settle(QStringLiteral("expired"));
}

QCoro::Task<> MerchantQrSheet::_ask() {
    // The sheet may be deleted while the question is awaited, so the guard is checked before any
    // member is touched.
    QPointer<MerchantQrSheet> self(this);
    std::optional<PosWechatPayStatus> answer;
    try {
        answer = co_await _statusFunction(_orderId, _pay.payRecordId);
    } catch (const std::exception&) {
        // A failed question is asked again at the next tick.
    }
    // An empty answer means the call threw. A status that is no longer "pending" means an earlier
    // answer or the expiry already settled the sheet, so a late answer cannot change it.
    if (!self || !answer || _status != QLatin1String("pending")) {
        co_return;
    }
    // An answer that is neither settled nor failed leaves the sheet pending, and the next tick
    // asks again.
    if (answer->isSettled()) {
        _settle(QStringLiteral("success"));
    } else if (answer->isFailed()) {
        _settle(QStringLiteral("failed"));
    }
}

void MerchantQrSheet::_settle(const QString& status) {
    _timer->stop();
    _status = status;
    _rebuild();
    // Called after the redraw, so the callback sees the new labels. It runs for "success",
    // "failed" and "expired".
    if (_options.statusChanged) {
        _options.statusChanged(*this);
    }
}

void MerchantQrSheet::_rebuild() {
    const bool paid = _status == QLatin1String("success");
    const bool ended = _status == QLatin1String("expired") || _status == QLatin1String("failed");
    _titleIcon->setPixmap(paid ? icons::pixmap(QStringLiteral("check_circle"), 22,
                                               AppTheme::color(AppTheme::brand))
                               : icons::pixmap(QStringLiteral("qr_code"), 22,
                                               AppTheme::color(AppTheme::brand)));
    // The code is scanned with the app of the order's method; a method without an app of its
    // own names none rather than the wrong one.
    const QString app = _options.payMethod == QLatin1String("wepay")    ? QStringLiteral("微信")
                        : _options.payMethod == QLatin1String("alipay") ? QStringLiteral("支付宝")
                                                                        : QString();
    _title->setText(paid ? QStringLiteral("已到账") : QStringLiteral("%1扫码收款").arg(app));

    // Drops the earlier picture or text before one of the four contents (paid mark, expired mark,
    // code picture, text) is set.
    _block->clear();
    if (paid) {
        _block->setPixmap(icons::pixmap(QStringLiteral("check_circle"), 120,
                                        AppTheme::color(AppTheme::brand)));
    } else if (ended) {
        _block->setPixmap(icons::pixmap(QStringLiteral("expired"), 96,
                                        AppTheme::color(AppTheme::mutedText)));
    } else if (const auto picture = decodeQrPicture(_pay.qrImage)) {
        _block->setPixmap(QPixmap::fromImage(picture->scaled(
            kPicture, kPicture, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        _block->setText(_pay.codeUrl.isEmpty() ? QStringLiteral("收款码生成失败，请重新发起收款")
                                               : _pay.codeUrl);
    }

    if (paid) {
        _note->setText(QStringLiteral("顾客已付款，这一笔已记入收款。"));
        _note->setStyleSheet(
            QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::brand)));
    } else if (ended) {
        _note->setText(
            QStringLiteral("这笔收款还没到账。可换一张新的收款码，或去收款记录里看。"));
        _note->setStyleSheet(
            QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::error)));
    } else {
        _note->setText(
            app.isEmpty()
                ? QStringLiteral("请让顾客扫上面二维码付款，到账后本窗口会自动提示")
                : QStringLiteral("请让顾客用%1扫上面二维码付款，到账后本窗口会自动提示").arg(app));
        _note->setStyleSheet(
            QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    }

    _button->setText(paid    ? QStringLiteral("完成")
                     : ended ? QStringLiteral("换一张收款码")
                             : QStringLiteral("关闭"));
    // Stylesheets select on the `role` property. Unpolish and polish make Qt apply it again after
    // the value changes.
    _button->setProperty("role", paid || ended ? QStringLiteral("primary")
                                               : QStringLiteral("secondary"));
    _button->style()->unpolish(_button);
    _button->style()->polish(_button);
}

QCoro::Task<MerchantQrResult> showMerchantQrSheet(QWidget* context, qint64 orderId,
                                              MerchantQrStatusFunction status, PosWechatPay pay,
                                              MerchantQrSheetOptions options) {
    // Without an overlay host, no sheet is created and the result is closed.
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return MerchantQrResult::closed;
    }
    auto* sheet = new MerchantQrSheet(orderId, std::move(status), std::move(pay), options);
    const std::optional<std::any> result =
        co_await host->present(sheet, {OverlayKind::Sheet, /*dismissible=*/false});
    // No value, or a value of another type, both count as closed.
    if (result) {
        if (const auto* value = std::any_cast<MerchantQrResult>(&*result)) {
            co_return *value;
        }
    }
    co_return MerchantQrResult::closed;
}
