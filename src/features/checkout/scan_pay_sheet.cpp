/*
 * Runs a sheet that charges the customer's payment code and follows the charge until it ends.
 * ScanPaySheet moves through five stages, and the stage number picks the body page, the action
 * page and the header look, so those three lists must stay in the same order. A code arrives from
 * the field (auto-submitted at 18 digits, or on Enter), from the confirm button or from an
 * optional camera reader. _submit sends it through _charge, which uses MoneyCall so a charge with
 * a lost answer can be asked about again under the same key. While the customer confirms on the
 * phone, a timer polls the payment record until it settles, fails or runs out of time. The flags
 * _closed, _cancelling and _rechecking stop late coroutine results from acting on a sheet that has
 * moved on. showScanPaySheet presents the sheet and returns a ScanPayOutcome.
 */
#include "features/checkout/scan_pay_sheet.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/collection_texts.h"
#include "features/common/records_check.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

// %1 is filled with _secondsLeft() on every _render call.
const QString kCountdown = QStringLiteral("剩余 %1 秒\u3000超时会自动取消这笔收款");
const QString kRetryHint = QStringLiteral("这一笔没有扣款，可以让顾客换一张付款码重试");
const QString kCheckHint = QStringLiteral("请先核对这笔收款的状态，确认没问题再重新收款");
const QString kAttemptFailed = QStringLiteral("收款未完成，请重试");
const QString kPollFailed = QStringLiteral("顾客未完成付款，这笔收款已撤销");
const QString kTimedOut = QStringLiteral("等待超时，已取消这笔收款，请重新扫码");
const QString kCancelled = QStringLiteral("已取消这笔收款，没有扣款");
const QString kCancelUnknown =
    QStringLiteral("取消没成功，这笔收款可能已经在处理中，请到收款记录里核对");
// errorText strips this prefix from the front of a message; for example, "ApiException: code
// expired" becomes "code expired".
const QString kErrorPrefix = QStringLiteral("ApiException: ");

QLabel* symbolLabel(const QString& symbol, QRgb color, int size) {
    auto* label = plainLabel();
    label->setPixmap(icons::pixmap(symbol, size, AppTheme::color(color)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// bold adds weight 600. Every label is centred and wrapped, and callers re-align the header labels
// afterwards.
QLabel* textLabel(const QString& text, int size, QRgb color, bool bold = false,
                  const QString& objectName = {}) {
    auto* label = plainLabel(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("font-size: %1px; color: %2; %3")
            .arg(size)
            .arg(AppTheme::css(color), bold ? QStringLiteral("font-weight: 600;") : QString()));
    return label;
}

QPushButton* button(const QString& text, const char* role, const QString& objectName) {
    auto* result = new QPushButton(text);
    result->setObjectName(objectName);
    result->setProperty("role", QString::fromLatin1(role));
    result->setCursor(Qt::PointingHandCursor);
    // A scanner's Enter belongs to the code field, never to a button that kept the focus.
    result->setFocusPolicy(Qt::NoFocus);
    return result;
}

// The stretches before and after centre the children vertically within the page. The default
// spacing is 12.
QWidget* column(std::initializer_list<QWidget*> children, int spacing = 12) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    for (QWidget* child : children) {
        layout->addWidget(child);
    }
    layout->addStretch(1);
    return page;
}

// Rethrows the stored exception to find its type. An ApiException uses toString, a std::exception
// uses what(), and anything else gets the generic failure text. The error must hold an exception,
// because rethrowing a null exception_ptr is undefined.
QString errorText(std::exception_ptr error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& apiError) {
        text = apiError.toString();
    } catch (const std::exception& other) {
        text = QString::fromUtf8(other.what());
    } catch (...) {
        text = kAttemptFailed;
    }
    if (text.startsWith(kErrorPrefix)) {
        text.remove(0, kErrorPrefix.size());
    }
    return text;
}

}  // namespace

// Every body page and action page is built up front. Later changes only switch the pages and
// update the texts in _render. The poll timer is a child of the sheet, so it stops with it.
ScanPaySheet::ScanPaySheet(qint64 orderId, QString amount, QString tradeNo, bool cameraScanEnabled,
                           PosPayRepository repository, ScanPaySheetOptions options,
                           QWidget* parent)
    : QWidget(parent),
      _orderId(orderId),
      _amount(std::move(amount)),
      _tradeNo(std::move(tradeNo)),
      _repository(repository),
      _options(std::move(options)),
      _pollTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("scanPaySheet"));
    setMinimumWidth(520);
    connect(_pollTimer, &QTimer::timeout, this, &ScanPaySheet::_poll);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 22, 24, 20);
    root->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    _icon = plainLabel();
    _icon->setObjectName(QStringLiteral("scanPayIcon"));
    // Left empty here; _render sets the title for each stage.
    _title = textLabel({}, 18, AppTheme::text, true, QStringLiteral("scanPayTitle"));
    _title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* amountLabel = textLabel(QStringLiteral("¥") + _amount, 22, AppTheme::brandDark, true,
                                  QStringLiteral("scanPayAmount"));
    header->addWidget(_icon);
    header->addWidget(_title, 1);
    header->addWidget(amountLabel);
    root->addLayout(header);
    auto* tradeLabel = textLabel(QStringLiteral("单号 ") + _tradeNo, 12, AppTheme::mutedText, false,
                                 QStringLiteral("scanPayTradeNo"));
    tradeLabel->setAlignment(Qt::AlignLeft);
    root->addWidget(tradeLabel);

    // Waiting for a code.
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("scanPayBox"));
    box->setStyleSheet(QStringLiteral("QFrame#scanPayBox { background: %1; border: 1.5px solid "
                                      "%2; border-radius: 14px; }")
                           .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::brand)));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(20, 18, 20, 18);
    boxLayout->setSpacing(12);
    boxLayout->addWidget(symbolLabel(QStringLiteral("scanner"), AppTheme::brand, 44));
    boxLayout->addWidget(
        textLabel(QStringLiteral("请用扫码枪扫顾客的微信付款码"), 15, AppTheme::text));
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("scanPayCodeField"));
    _field->setAlignment(Qt::AlignCenter);
    // This is only a hint for on-screen keyboards. The field still accepts any text, and _submit
    // sends whatever it holds once trimmed.
    _field->setInputMethodHints(Qt::ImhDigitsOnly);
    // Under the field rather than inside it: a centred field hides its placeholder
    // while it has the focus, which is always.
    const QString hint = QStringLiteral("扫码后自动提交，也可手动输入后回车");
    _field->setAccessibleDescription(hint);
    _field->setAccessibleName(QStringLiteral("付款码"));
    QFont codeFont = _field->font();
    codeFont.setPixelSize(24);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    _field->setFont(codeFont);
    _field->setStyleSheet(QStringLiteral("font-size: 24px; padding: 10px;"));
    // A scanner that types 18 digits triggers a submit through textChanged without needing Enter.
    // Enter covers codes typed by hand.
    connect(_field, &QLineEdit::textChanged, this, &ScanPaySheet::_onChanged);
    connect(_field, &QLineEdit::returnPressed, this, [this] { _submit(_field->text()); });
    boxLayout->addWidget(_field);
    boxLayout->addWidget(
        textLabel(hint, 12, AppTheme::mutedText, false, QStringLiteral("scanPayFieldHint")));
    auto* waiting = column({box});
    // The camera button needs both the caller's flag and a reader in the options. _scanByCamera
    // checks the reader again.
    if (cameraScanEnabled && _options.cameraScan) {
        auto* camera = button(QStringLiteral("没有扫码枪？用摄像头扫"), "text",
                              QStringLiteral("scanPayCamera"));
        camera->setIcon(icons::icon(QStringLiteral("camera"), AppTheme::color(AppTheme::brand)));
        camera->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::brand)));
        connect(camera, &QPushButton::clicked, this, [this] { _scanByCamera(); });
        // It is added after the column's closing stretch, so it sits below the centred code box.
        waiting->layout()->addWidget(camera);
    }

    // The charge request is running.
    auto* spinnerRow = new QWidget;
    auto* spinnerLayout = new QHBoxLayout(spinnerRow);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(new BusyIndicator(AppTheme::color(AppTheme::brand), 36));
    spinnerLayout->addStretch(1);
    auto* submitting = column(
        {spinnerRow, textLabel(QStringLiteral("正在扣款，请不要关闭窗口…"), 15, AppTheme::text)});

    // The customer confirms on the phone.
    _countdown = textLabel({}, 14, AppTheme::error, false, QStringLiteral("scanPayCountdown"));
    auto* paying = column(
        {symbolLabel(QStringLiteral("hourglass"), AppTheme::error, 48),
         textLabel(QStringLiteral("顾客正在手机上输入密码"), 16, AppTheme::text, true), _countdown,
         textLabel(QStringLiteral("此刻钱还没到账，请等提示再让顾客离开"), 13,
                   AppTheme::mutedText)});

    auto* success = column({symbolLabel(QStringLiteral("check_circle"), AppTheme::brand, 72),
                            textLabel(QStringLiteral("收款成功"), 18, AppTheme::brand, true,
                                      QStringLiteral("scanPaySuccess"))});

    _failureIcon = symbolLabel(QStringLiteral("error"), AppTheme::error, 48);
    _messageLabel = textLabel({}, 15, AppTheme::error, true, QStringLiteral("scanPayMessage"));
    _failureHint = textLabel({}, 13, AppTheme::mutedText, false, QStringLiteral("scanPayHint"));
    auto* failed = column({_failureIcon, _messageLabel, _failureHint});

    // The pages go in stage order: waiting, submitting, userPaying, success, failed. _render uses
    // the stage's integer value as the index into both stacks and into its looks table.
    _bodies = new QStackedWidget;
    _bodies->setObjectName(QStringLiteral("scanPayBody"));
    for (QWidget* page : {waiting, submitting, paying, success, failed}) {
        _bodies->addWidget(page);
    }
    _bodies->setMinimumHeight(260);
    root->addWidget(_bodies, 1);

    _recordLabel = textLabel({}, 12, AppTheme::mutedText, false, QStringLiteral("scanPayRecord"));
    root->addWidget(_recordLabel);

    auto* confirm = button(QStringLiteral("确认收款"), "primary", QStringLiteral("scanPayConfirm"));
    connect(confirm, &QPushButton::clicked, this, [this] { _submit(_field->text()); });
    auto* cancel = button(QStringLiteral("取消"), "text", QStringLiteral("scanPayCancel"));
    connect(cancel, &QPushButton::clicked, this, &ScanPaySheet::_close);
    // The tighter spacing of 4 keeps confirm and cancel together as one group.
    auto* waitingActions = column({confirm, cancel}, 4);

    _cancelPendingButton =
        button(QStringLiteral("取消这笔收款"), "secondary", QStringLiteral("scanPayCancelPending"));
    connect(_cancelPendingButton, &QPushButton::clicked, this, [this] { _cancelPending(); });
    auto* payingActions = column({_cancelPendingButton});

    auto* done = button(QStringLiteral("完成"), "primary", QStringLiteral("scanPayDone"));
    connect(done, &QPushButton::clicked, this, &ScanPaySheet::_close);
    auto* successActions = column({done});

    // Four buttons share this row. _render shows either the restart button or the recheck and
    // records pair, depending on isLocked().
    auto* failedActions = new QWidget;
    auto* failedRow = new QHBoxLayout(failedActions);
    failedRow->setContentsMargins(0, 0, 0, 0);
    failedRow->setSpacing(12);
    auto* closeButton = button(QStringLiteral("关闭"), "secondary", QStringLiteral("scanPayClose"));
    connect(closeButton, &QPushButton::clicked, this, &ScanPaySheet::_close);
    _restartButton =
        button(QStringLiteral("重新扫码"), "primary", QStringLiteral("scanPayRestart"));
    connect(_restartButton, &QPushButton::clicked, this, &ScanPaySheet::_restart);
    _recordsButton = button(QStringLiteral("去收款记录核对"), "secondary",
                            QStringLiteral("scanPayRecords"));
    connect(_recordsButton, &QPushButton::clicked, this, &ScanPaySheet::checkRecords);
    _recheckButton = button(QStringLiteral("再查一次"), "primary", QStringLiteral("scanPayRecheck"));
    connect(_recheckButton, &QPushButton::clicked, this, [this] { recheck(); });
    failedRow->addWidget(closeButton, 1);
    failedRow->addWidget(_restartButton, 2);
    failedRow->addWidget(_recordsButton, 2);
    failedRow->addWidget(_recheckButton, 2);

    _actions = new QStackedWidget;
    _actions->setObjectName(QStringLiteral("scanPayActions"));
    for (QWidget* page :
         {waitingActions, new QWidget, payingActions, successActions, failedActions}) {
        _actions->addWidget(page);
    }
    root->addWidget(_actions);

    // Fills the header and pages for the starting stage, then puts the focus in the code field
    // once the sheet is shown.
    _render();
    _refocus();
}

bool ScanPaySheet::isPolling() const {
    return _pollTimer->isActive();
}

// The path is a rounded rectangle joined with a rectangle over the bottom strip. For example, with
// radius 16 and height 400, the strip from y 384 to 400 squares off the bottom corners, so only
// the top ones stay round.
void ScanPaySheet::paintEvent(QPaintEvent*) {
    // A light grey card with rounded top corners on the host's white panel.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = AppTheme::sheetRadius;
    QPainterPath path;
    path.addRoundedRect(rect(), radius, radius);
    path.addRect(QRectF(0, height() - radius, width(), radius));
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path.simplified(), AppTheme::color(AppTheme::pageBackground));
}

QCoro::Task<> ScanPaySheet::_submit(QString code) {
    // Auto-submit and Enter can both fire for one scan. The stage check here, together with the
    // switch to submitting before any await, makes only the first of them send.
    if (_stage != Stage::waiting) {
        co_return;
    }
    code = code.trimmed();
    if (code.isEmpty()) {
        co_return;
    }
    _message.clear();
    _retryable = true;
    _setStage(Stage::submitting);

    const Liveness liveness(this);
    const Charge charge{_orderId, code};
    QCoro::Task<MoneyAnswer<PosScanPay>> call = _charge(charge);
    const MoneyAnswer<PosScanPay> answer = co_await std::move(call);
    // The liveness check comes before any member is used, because the sheet may have been
    // destroyed or closed while the request ran.
    if (!liveness || _closed) {
        co_return;
    }
    // Cleared for every answer, so a later restart begins with an empty field.
    _field->clear();
    if (answer.done()) {
        _afterAttempt(*answer.value);
        co_return;
    }
    // A refused charge took nothing and may be tried with another code; a charge whose answer
    // was lost may have taken the money, and a second code could take it twice: it can only
    // be asked about again, under its own key.
    if (answer.unknown()) {
        _unknownCharge = charge;
    }
    _message = answer.unknown() ? collectionUnknownText() : errorText(answer.error);
    // A lost answer disables the restart button, and _render swaps in the hint to check first.
    _retryable = !answer.unknown();
    _setStage(Stage::failed);
    _refocus();
}

QCoro::Task<MoneyAnswer<PosScanPay>> ScanPaySheet::_charge(Charge charge) {
    // The lambda holds its own copy of the repository and of the charge. MoneyCall supplies the
    // key each time it sends.
    const MoneyCall<Charge>::Sending<PosScanPay> sending = [repository = _repository,
                                                            charge](QByteArray key) mutable {
        return repository.scanPay(charge.orderId, charge.code, std::move(key));
    };
    MoneyCall<Charge>& charges = _charges;
    MoneyAnswer<PosScanPay> answer = co_await charges.send(charge, sending);
    // Applies when the answer is a wait with the payment record id missing or 0.
    if (answer.done() && answer.value->isUserPaying() && !answer.value->payRecordId.value_or(0)) {
        // A wait with no payment record to ask about says nothing of how the charge ends: it
        // stays unknown under its key, so asking again cannot charge the code twice. The
        // keys outlive the sheet, so this holds even when it closed meanwhile.
        charges.keepUnknown(charge, answer.key);
    }
    co_return answer;
}

QCoro::Task<> ScanPaySheet::recheck() {
    // Runs only on a locked sheet with no other recheck or cancel in progress. _rechecking
    // disables the recheck and records buttons until the answer comes back.
    if (!isLocked() || _rechecking || _cancelling || _closed) {
        co_return;
    }
    const Liveness liveness(this);
    _rechecking = true;
    _render();
    if (_payRecordId > 0) {
        // The service made a payment record: its state says how the charge ended.
        std::optional<PosScanPay> status;
        try {
            QCoro::Task<PosScanPay> asking = _repository.scanPayStatus(_orderId, _payRecordId);
            status = co_await std::move(asking);
        } catch (...) {
            // Still no answer: nothing new to tell.
        }
        if (!liveness || _closed) {
            co_return;
        }
        _rechecking = false;
        // A status that is still paying leaves everything as it was, and the sheet stays locked.
        if (status) {
            _afterStatus(*status);
        }
        _render();
        co_return;
    }
    // With neither a payment record nor a stored charge, there is nothing to ask about.
    if (!_unknownCharge) {
        _rechecking = false;
        _render();
        co_return;
    }
    // The same charge under the same key: a service that took it answers with that payment.
    const Charge charge = *_unknownCharge;
    QCoro::Task<MoneyAnswer<PosScanPay>> call = _charge(charge);
    const MoneyAnswer<PosScanPay> answer = co_await std::move(call);
    if (!liveness || _closed) {
        co_return;
    }
    _rechecking = false;
    // Still no definite answer: the stored charge stays in place, so the next recheck sends it
    // again under the same key.
    if (answer.unknown()) {
        _render();
        co_return;
    }
    _unknownCharge.reset();
    _message.clear();
    _retryable = true;
    if (answer.refused()) {
        _message = errorText(answer.error);
        _setStage(Stage::failed);
        _refocus();
        co_return;
    }
    // The same case _charge keeps unknown: a wait with no record cannot be polled, so the sheet
    // locks again around the same charge.
    if (answer.value->isUserPaying() && !answer.value->payRecordId.value_or(0)) {
        _unknownCharge = charge;
        _retryable = false;
        _render();
        co_return;
    }
    _afterAttempt(*answer.value);
}

// A status that is neither settled nor failed changes nothing, so the current stage stands.
void ScanPaySheet::_afterStatus(const PosScanPay& answer) {
    if (answer.isSettled()) {
        _unknownCharge.reset();
        _setStage(Stage::success);
    } else if (answer.isFailed()) {
        // The service closed the payment without the money: another code may be tried.
        _unknownCharge.reset();
        _retryable = true;
        _message = answer.message && !answer.message->isEmpty() ? *answer.message : kPollFailed;
        _setStage(Stage::failed);
        _refocus();
    }
}

void ScanPaySheet::checkRecords() {
    if (!isLocked() || _rechecking || _closed) {
        return;
    }
    // The sheet is marked closed before the hand-off, so any late answer returns early without
    // touching the sheet.
    _stopPolling();
    _closed = true;
    checkInRecords(this, _options.openRecords, ScanPayOutcome::toRecords);
}

void ScanPaySheet::_afterAttempt(const PosScanPay& answer) {
    // The id is 0 when the service sent none. Polling, cancel, recheck and the record label all
    // read it.
    _payRecordId = answer.payRecordId.value_or(0);
    if (answer.isSettled()) {
        _setStage(Stage::success);
    } else if (answer.isUserPaying()) {
        _payingSince = Clock::now();
        _setStage(Stage::userPaying);
        _startPolling();
    } else {
        // _retryable is left as the caller set it (true in both _submit and recheck), so a plain
        // refusal still offers a new scan.
        _message = answer.message && !answer.message->isEmpty() ? *answer.message : kAttemptFailed;
        _setStage(Stage::failed);
        _refocus();
    }
}

void ScanPaySheet::_startPolling() {
    // Stopping first makes a second start reset the interval instead of doubling it.
    _pollTimer->stop();
    _pollTimer->start(_options.pollInterval);
}

void ScanPaySheet::_stopPolling() {
    _pollTimer->stop();
}

void ScanPaySheet::_poll() {
    if (_closed || _stage != Stage::userPaying) {
        return;
    }
    // Example: with a 60-second limit, a tick 61 seconds after the wait began ends in failure with
    // the timeout text, and restart is disabled.
    if (_payingSince && Clock::now() - *_payingSince > _options.payingLimit) {
        _stopPolling();
        _retryable = false;
        _message = kTimedOut;
        _setStage(Stage::failed);
        return;
    }
    _render();  // the countdown moves on even while no answer comes
    // With no record id, only the countdown moves; there is nothing to poll.
    if (_payRecordId > 0) {
        // Not awaited: a slow answer must not hold back the next tick.
        _askStatus(_payRecordId);
    }
}

// The id is passed by value, so it stays fixed even if _restart clears the member. An answer that
// lands after the stage has changed, for example after a cancel or timeout, is dropped.
QCoro::Task<> ScanPaySheet::_askStatus(qint64 payRecordId) {
    QPointer<ScanPaySheet> self(this);
    std::optional<PosScanPay> answer;
    try {
        answer = co_await _repository.scanPayStatus(_orderId, payRecordId);
    } catch (...) {
        // A passing failure: the next tick asks again.
    }
    if (!self || _closed || _stage != Stage::userPaying || !answer) {
        co_return;
    }
    if (answer->isSettled()) {
        _stopPolling();
        _setStage(Stage::success);
    } else if (answer->isFailed()) {
        _stopPolling();
        _message = answer->message && !answer->message->isEmpty() ? *answer->message : kPollFailed;
        _setStage(Stage::failed);
    } else {
        _render();
    }
}

QCoro::Task<> ScanPaySheet::_cancelPending() {
    // A second press while a cancel is running is ignored. The _cancelling flag also disables the
    // cancel button and makes _close and recheck return early.
    if (_cancelling) {
        co_return;
    }
    // Polling stops first. An _askStatus call already in flight can still finish, which is why the
    // stage is checked again after the await.
    _stopPolling();
    _cancelling = true;
    _render();
    QPointer<ScanPaySheet> self(this);
    std::optional<PosScanPay> answer;
    try {
        answer = co_await _repository.cancelScanPay(_orderId, _payRecordId);
    } catch (...) {
        // No answer: whether the charge went through is unknown.
    }
    if (!self || _closed) {
        co_return;
    }
    _cancelling = false;
    if (_stage == Stage::success) {
        // A status answer proved the payment meanwhile; that proof stands.
        co_return;
    }
    if (answer && answer->isSettled()) {
        _setStage(Stage::success);
        co_return;
    }
    // Example: a cancel answered as failed proves no money moved, so the sheet shows the cancelled
    // text and allows a new scan. No answer, or any other state, gives the uncertain text and no
    // restart.
    _retryable = answer && answer->isFailed();
    _message = _retryable ? kCancelled : kCancelUnknown;
    _setStage(Stage::failed);
}

void ScanPaySheet::_restart() {
    // Only a failure that allows another code can start over. The record id and start time are
    // cleared so the label and countdown begin fresh.
    if (_stage != Stage::failed || !_retryable) {
        return;
    }
    _message.clear();
    _retryable = true;
    _payRecordId = 0;
    _payingSince.reset();
    _setStage(Stage::waiting);
    _refocus();
}

void ScanPaySheet::_close() {
    if (_closed) {
        return;
    }
    _stopPolling();
    // The close request becomes a cancel here. After the cancel the sheet shows success or
    // failure, and the cashier closes again from there.
    if (_stage == Stage::userPaying && _payRecordId > 0) {
        // The customer may be paying right now: cancel first and show how that went.
        _cancelPending();
        return;
    }
    // While a charge, cancel or recheck answer is still on its way, closing is refused.
    if (_stage == Stage::submitting || _cancelling || _rechecking) {
        return;
    }
    _closed = true;
    // Mapping: success gives success, a failure with no restart gives unsettled, and anything else
    // gives closed.
    ScanPayOutcome outcome = ScanPayOutcome::closed;
    if (_stage == Stage::success) {
        outcome = ScanPayOutcome::success;
    } else if (_stage == Stage::failed && !_retryable) {
        // A failure that offers no new scan is one whose outcome is unknown.
        outcome = ScanPayOutcome::unsettled;
    }
    OverlayHost::finish(this, outcome);
}

void ScanPaySheet::_onChanged(const QString& text) {
    // The pattern is compiled once. It matches exactly 18 digits after trimming; 17 digits wait
    // for more input or Enter, and 19 digits never auto-submit.
    static const QRegularExpression paymentCode(QStringLiteral("^\\d{18}$"));
    if (_stage == Stage::waiting && paymentCode.match(text.trimmed()).hasMatch()) {
        _submit(text);
    }
}

QCoro::Task<> ScanPaySheet::_scanByCamera() {
    if (_stage != Stage::waiting || !_options.cameraScan) {
        co_return;
    }
    // The field's focus is cleared while the camera reader runs. If the reader returns nothing,
    // _refocus puts it back.
    _field->clearFocus();
    QPointer<ScanPaySheet> self(this);
    std::optional<QString> code;
    try {
        code = co_await _options.cameraScan(this);
    } catch (...) {
        // A reader that broke down read nothing.
    }
    if (!self || _closed) {
        co_return;
    }
    if (!code) {
        _refocus();
        co_return;
    }
    // _submit checks the stage again, so a code read after the stage moved on sends nothing.
    co_await _submit(*code);
}

void ScanPaySheet::_refocus() {
    // Deferred to the event loop, so it runs after the page switch has taken effect. The field
    // only gets focus while the waiting page shows it.
    QTimer::singleShot(0, this, [this] {
        if (!_closed && _field->isVisible()) {
            _field->setFocus(Qt::OtherFocusReason);
        }
    });
}

// Both durations are truncated to whole seconds. Example: a limit of 60 seconds with 42.7 seconds
// elapsed counts as 42, leaving 18. Once past the limit it returns 0, and with no wait started it
// also returns 0.
int ScanPaySheet::_secondsLeft() const {
    if (!_payingSince) {
        return 0;
    }
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(_options.payingLimit);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *_payingSince);
    return elapsed <= limit ? static_cast<int>((limit - elapsed).count()) : 0;
}

// Rendering happens before the stageChanged callback, so the callback sees the sheet already
// updated.
void ScanPaySheet::_setStage(Stage stage) {
    _stage = stage;
    _render();
    if (_options.stageChanged) {
        _options.stageChanged(*this);
    }
}

// Every widget is recomputed from the current state alone, so calling this again after any change
// is always enough.
void ScanPaySheet::_render() {
    struct Look {
        QString title;
        QString symbol;
        QRgb color;
    };
    static const Look looks[] = {
        {QStringLiteral("扫顾客付款码"), QStringLiteral("scanner"), AppTheme::brandDark},
        {QStringLiteral("正在扣款"), QStringLiteral("scanner"), AppTheme::brandDark},
        {QStringLiteral("等待顾客付款"), QStringLiteral("hourglass"), AppTheme::error},
        {QStringLiteral("已到账"), QStringLiteral("check_circle"), AppTheme::brand},
        {QStringLiteral("收款未完成"), QStringLiteral("error"), AppTheme::error},
    };
    const int index = static_cast<int>(_stage);
    const Look& look = looks[index];
    _title->setText(look.title);
    _icon->setPixmap(icons::pixmap(look.symbol, 26, AppTheme::color(look.color)));
    _icon->setAccessibleName(look.title);
    _bodies->setCurrentIndex(index);
    _actions->setCurrentIndex(index);

    _countdown->setText(kCountdown.arg(_secondsLeft()));
    _messageLabel->setText(_message);
    // The hint follows _retryable: offer another code, or check the payment first.
    _failureHint->setText(_retryable ? kRetryHint : kCheckHint);
    _restartButton->setEnabled(_retryable);
    _restartButton->setVisible(!isLocked());
    _recheckButton->setVisible(isLocked());
    _recordsButton->setVisible(isLocked());
    _recheckButton->setEnabled(!_rechecking);
    _recordsButton->setEnabled(!_rechecking);
    _cancelPendingButton->setEnabled(!_cancelling);
    _recordLabel->setText(QStringLiteral("收款单号 %1").arg(_payRecordId));
    // Hidden when no record exists and once the payment succeeded.
    _recordLabel->setVisible(_payRecordId > 0 && _stage != Stage::success);
}

// With no host, returns closed without building the sheet. The sheet is presented with dismissible
// turned off. A result that is not a ScanPayOutcome also counts as closed.
QCoro::Task<ScanPayOutcome> showScanPaySheet(QWidget* context, QString amount,
                                             bool cameraScanEnabled, qint64 orderId,
                                             PosPayRepository repository, QString tradeNo,
                                             ScanPaySheetOptions options) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return ScanPayOutcome::closed;
    }
    auto* sheet = new ScanPaySheet(orderId, std::move(amount), std::move(tradeNo),
                                   cameraScanEnabled, repository, std::move(options));
    OverlayOptions overlay;
    overlay.kind = OverlayKind::Sheet;
    overlay.dismissible = false;
    const auto result = co_await host->present(sheet, overlay);
    if (result) {
        if (const auto* outcome = std::any_cast<ScanPayOutcome>(&*result)) {
            co_return *outcome;
        }
    }
    co_return ScanPayOutcome::closed;
}
