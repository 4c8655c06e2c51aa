/*
 * Builds a scrolling sheet that reads the stored announcement setting and the engine's
 * availability asynchronously. It lets the cashier switch announcements and play a sample
 * sentence, with the engine's state shown below. The constructor lays out the widgets, renders
 * once in the checking state and starts _init. _init, _toggle and _test each change _enabled,
 * _reason, _checking or _testing and then call _refresh, which sets every widget from those
 * fields. These coroutines can resume after the sheet closes, so each copies the references it
 * needs before awaiting and checks _stillOpen before touching the sheet again.
 */
#include "features/voice/voice_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"
#include "core/voice/payment_voice.h"
#include "core/voice/voice_preference.h"
#include "features/common/sheet_frame.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace {

const QString kSampleAmount = QStringLiteral("35.00");
const QString kSampleLabel = QStringLiteral("微信");
constexpr double kMaxHeightShare = 0.9;

// Turns an exception's UTF-8 message into the text used in toasts and in the status line.
QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

}  // namespace

VoiceSheet::VoiceSheet(PaymentVoice& voice, VoicePreference& preference, QWidget* parent)
    : QWidget(parent),
      _voice(voice),
      _preference(preference),
      _scroll(new QScrollArea(this)),
      _switch(new QCheckBox(QStringLiteral("开启语音播报"))),
      _testButton(new QPushButton),
      _status(plainLabel()) {
    setObjectName(QStringLiteral("voiceSheet"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent, so that the sheet's own white panel with its rounded corners shows.
    _scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QWidget#voiceContent { background: transparent; border: none; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(_scroll);

    auto* content = new QWidget;
    // This object name matches the selector in the scroll area's style sheet, so the content stays
    // transparent too.
    content->setObjectName(QStringLiteral("voiceContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 24);
    layout->setSpacing(16);

    auto* title = plainLabel(QStringLiteral("语音播报"));
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; color: %1;")
                             .arg(AppTheme::css(AppTheme::text)));
    layout->addWidget(title);

    auto* explanation =
        plainLabel(QStringLiteral("收款到账时念一遍金额（例：微信收款三十五元）。"
                                  "金额念出来才能防漏收、防重复收。"));
    explanation->setObjectName(QStringLiteral("voiceExplanation"));
    explanation->setWordWrap(true);
    explanation->setStyleSheet(
        QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    layout->addWidget(explanation);

    _switch->setObjectName(QStringLiteral("voiceSwitch"));
    _switch->setCursor(Qt::PointingHandCursor);
    _switch->setStyleSheet(
        QStringLiteral("QCheckBox { font-size: 16px; color: %1; spacing: 12px; }"
                       "QCheckBox::indicator { width: 40px; height: 22px; border-radius: 11px; "
                       "background: %2; }"
                       "QCheckBox::indicator:checked { background: %3; }"
                       "QCheckBox::indicator:disabled { background: %4; }")
            .arg(AppTheme::css(AppTheme::text), AppTheme::css(AppTheme::fieldBorder),
                 AppTheme::css(AppTheme::brand), AppTheme::css(AppTheme::disabledFill)));
    auto* switchRow = new QHBoxLayout;
    switchRow->addWidget(_switch);
    switchRow->addStretch(1);
    layout->addLayout(switchRow);
    // Only the cashier's own clicks save; showing the loaded value must not write it back.
    connect(_switch, &QCheckBox::clicked, this, [this](bool checked) { _toggle(checked); });

    _testButton->setObjectName(QStringLiteral("voiceTest"));
    _testButton->setProperty("role", QStringLiteral("primary"));
    _testButton->setMinimumHeight(AppTheme::primaryButtonHeight);
    _testButton->setCursor(Qt::PointingHandCursor);
    layout->addWidget(_testButton);
    connect(_testButton, &QPushButton::clicked, this, [this] { _test(); });

    _status->setObjectName(QStringLiteral("voiceStatus"));
    _status->setWordWrap(true);
    layout->addWidget(_status);
    layout->addStretch(1);
    _scroll->setWidget(content);

    // The first render shows the checking state: _enabled is empty, so the switch is checked but
    // disabled, and the status says the engine is being checked.
    _refresh();
    // Started without being awaited; it applies its results when both the preference and the
    // engine answer.
    _init();
}

QSize VoiceSheet::sizeHint() const {
    return scrollingSheetHint(this, _scroll->widget(), kMaxHeightShare);
}

void VoiceSheet::hideEvent(QHideEvent* event) {
    // A minimised window hides spontaneously; only closing the sheet hides it from code.
    if (!event->spontaneous()) {
        _closed = true;
    }
    QWidget::hideEvent(event);
}

bool VoiceSheet::_stillOpen(const QPointer<VoiceSheet>& sheet) {
    return sheet && !sheet->_closed;
}

QCoro::Task<> VoiceSheet::_init() {
    QPointer<VoiceSheet> self(this);
    // Copied before the first await so nothing is read through this once the sheet may be gone.
    PaymentVoice& voice = _voice;
    VoicePreference& preference = _preference;
    bool enabled = true;
    try {
        enabled = co_await preference.load();
    } catch (const std::exception&) {
        // An unreadable store shows the setting's default; switching it writes a fresh value.
    }
    // Checked between the two awaits so a closed sheet does not go on to query the engine.
    if (!_stillOpen(self)) {
        co_return;
    }
    std::optional<QString> reason;
    try {
        reason = co_await voice.unavailableReason();
    } catch (const std::exception& error) {
        // An exception while asking the engine counts as unavailable, with its message as the
        // reason.
        reason = errorText(error);
    }
    if (!_stillOpen(self)) {
        co_return;  // the sheet closed meanwhile
    }
    // The fields are set only after both answers arrive, so the same refresh enables the switch
    // and clears the checking text.
    _enabled = enabled;
    _reason = reason;
    _checking = false;
    _refresh();
}

QCoro::Task<> VoiceSheet::_toggle(bool enabled) {
    QPointer<VoiceSheet> self(this);
    VoicePreference& preference = _preference;
    // The new value shows at once, before the save finishes; previous is kept so a failed save can
    // roll it back.
    const std::optional<bool> previous = _enabled;
    _enabled = enabled;
    _refresh();
    QString failure;
    try {
        co_await preference.save(enabled);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    // A successful save keeps the new value, and a sheet that closed meanwhile is left alone; only
    // a failure on an open sheet rolls back.
    if (!_stillOpen(self) || failure.isEmpty()) {
        co_return;
    }
    // The setting did not change: show what is still stored.
    _enabled = previous;
    _refresh();
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(QStringLiteral("保存失败：%1").arg(failure));
    }
}

QCoro::Task<> VoiceSheet::_test() {
    // A second tap while a sample is still playing does nothing; _refresh also disables the button
    // for that time.
    if (_testing) {
        co_return;
    }
    QPointer<VoiceSheet> self(this);
    PaymentVoice& voice = _voice;
    _testing = true;
    _refresh();
    bool spoken = false;
    QString failure;
    try {
        // A false result without an exception counts as silence below, just as a thrown error
        // does.
        spoken = co_await voice.announceReceived(kSampleAmount, kSampleLabel);
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!_stillOpen(self)) {
        co_return;
    }
    _testing = false;
    _refresh();
    QString toast;
    if (spoken) {
        toast = QStringLiteral("已播报：") + receivedSentence(kSampleAmount, kSampleLabel);
    } else {
        // The reason comes from the thrown message first, then the engine's known reason, then a
        // hint to check the system volume. For example, with no exception and no engine reason,
        // the toast asks the cashier to check the volume.
        const QString why = !failure.isEmpty() ? failure
                            : _reason          ? *_reason
                                               : QStringLiteral("请检查系统音量");
        toast = QStringLiteral("没有出声：%1").arg(why);
    }
    if (OverlayHost* host = OverlayHost::of(this)) {
        host->showToast(toast);
    }
}

void VoiceSheet::_refresh() {
    // While loading, the switch shows the default (on) and waits.
    _switch->setChecked(_enabled.value_or(true));
    // The switch stays disabled until the setting is read and the engine check ends, so a click
    // cannot be overwritten when _init applies the loaded value.
    _switch->setEnabled(_enabled.has_value() && !_checking);
    _testButton->setText(_testing ? QStringLiteral("播报中…") : QStringLiteral("试听一句"));
    // Testing is offered only while announcements are on; before loading, value_or(true) keeps the
    // button enabled.
    _testButton->setEnabled(!_testing && _enabled.value_or(true));
    _engineStatus();
}

void VoiceSheet::_engineStatus() {
    if (_checking) {
        _status->setText(QStringLiteral("正在检查本机语音引擎…"));
        _status->setStyleSheet(
            QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    } else if (!_reason) {
        _status->setText(QStringLiteral("本机语音引擎可用"));
        _status->setStyleSheet(
            QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::success)));
    } else {
        // The reason is followed by a second line with Android steps for installing a Chinese
        // speech engine.
        _status->setText(QStringLiteral("语音播报不可用：%1\n").arg(*_reason) +
                         QStringLiteral("安卓：设置 → 系统 → 语言和输入法 → 文字转语音 → "
                                        "安装「中文（普通话）」；"
                                        "部分机型需在应用商店安装「语音合成引擎」。"));
        // The error colour is used for both the text and the border of the boxed message.
        _status->setStyleSheet(
            QStringLiteral("font-size: 14px; color: %1; background: %2; border: 1px solid %1; "
                           "border-radius: 8px; padding: 10px 12px;")
                .arg(AppTheme::css(AppTheme::error), AppTheme::css(AppTheme::surface)));
    }
}

QCoro::Task<> showVoiceSheet(QWidget* context, PaymentVoice& voice, VoicePreference& preference) {
    OverlayHost* host = OverlayHost::of(context);
    // Without an overlay host the sheet is never created and the task completes at once.
    if (!host) {
        co_return;
    }
    OverlayOptions options;
    options.kind = OverlayKind::Sheet;
    co_await host->present(new VoiceSheet(voice, preference), options);
}
