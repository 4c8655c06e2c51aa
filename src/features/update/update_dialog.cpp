/*
 * Presents an available update and takes it through download, verification and installer launch.
 * show opens the dialog as an overlay and maps its result. _start awaits
 * UpdateService::downloadAndVerify and passes the file to _install, which hands it to the
 * installer; _cancelDownload and _fail move the stage to idle or to error. Every change ends in
 * _render, which derives what is shown and whether the overlay may be dismissed from _stage,
 * _handedOver, _failures and the forced flag. A run counter, bumped at each start, install and
 * cancel, makes late results of an abandoned run fall away.
 */
#include "features/update/update_dialog.h"

#include "core/api/api_exception.h"
#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "core/update/update_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kDialogWidth = 460;
// Past this height the changelog scrolls inside its own area.
constexpr int kChangelogMaxHeight = 180;
// The progress bar counts in thousandths of the download, so it moves in finer steps than whole
// percent.
constexpr int kProgressSteps = 1000;

// Every text of the dialog is a wrapping plain label; callers that need more style append to its
// sheet, as the changelog heading does.
QLabel* textLabel(const QString& text, const QString& name, QRgb color, int size = 14) {
    auto* label = plainLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(
        QStringLiteral("font-size: %1px; color: %2;").arg(size).arg(AppTheme::css(color)));
    return label;
}

// Buttons are told apart only by object name and the role property; their visibility is left to
// _render.
QPushButton* button(const QString& text, const QString& name, const char* role) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setProperty("role", QLatin1String(role));
    return b;
}

}  // namespace

// The percentage is the received share clamped to 0..1 and rounded: 3 of 8 bytes is 0.375, shown
// as 38 %, and more received than the total shows 100 %. With no known total (zero or less), only
// the received amount is shown, with 0 %.
QString UpdateDialog::progressText(qint64 received, qint64 total) {
    const double fraction = total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0;
    QString text = QStringLiteral("正在下载 ") + megabytesLabel(received);
    if (total > 0) {
        text += QStringLiteral(" / ") + megabytesLabel(total);
    }
    return text + QStringLiteral("  %1%").arg(std::lround(fraction * 100));
}

// An empty string means no measured speed, which _render treats as nothing to show. Remaining time
// rounds up: 250 bytes left at 100 per second is 3 seconds. From 60 seconds on it is shown in
// minutes, again rounded up, so 125 seconds reads as 3 minutes. A remaining of zero, as for an
// unknown total, shows only the speed.
QString UpdateDialog::rateText(qint64 bytesPerSecond, qint64 remaining) {
    if (bytesPerSecond <= 0) {
        return {};
    }
    QString text = megabytesLabel(bytesPerSecond) + QStringLiteral("/s");
    if (remaining > 0) {
        const qint64 seconds = (remaining + bytesPerSecond - 1) / bytesPerSecond;
        text += seconds < 60 ? QStringLiteral(" · 剩余约 %1 秒").arg(seconds)
                             : QStringLiteral(" · 剩余约 %1 分钟").arg((seconds + 59) / 60);
    }
    return text;
}

// A tap outside never closes the dialog, and the user may close it only once canClose allows. No
// host, no result, or a result that is not an UpdateDialogResult all count as dismissed; the
// pointer form of any_cast checks the type without throwing.
QCoro::Task<UpdateDialogResult> UpdateDialog::show(OverlayHost* host, UpdateInfo info,
                                                   QString currentLabel, UpdateService& service) {
    if (!host) {
        co_return UpdateDialogResult::dismissed;
    }
    auto* dialog = new UpdateDialog(std::move(info), std::move(currentLabel), service);
    OverlayOptions options;
    options.kind = OverlayKind::Dialog;
    options.width = kDialogWidth;
    options.dismissible = dialog->canClose();
    options.closesOnTapOutside = false;
    options.outlivesPage = true;
    const auto result = co_await host->present(dialog, options);
    if (result && std::any_cast<UpdateDialogResult>(&*result)) {
        co_return std::any_cast<UpdateDialogResult>(*result);
    }
    co_return UpdateDialogResult::dismissed;
}

UpdateDialog::UpdateDialog(UpdateInfo info, QString currentLabel, UpdateService& service,
                           QWidget* parent)
    : QWidget(parent),
      _info(std::move(info)),
      _currentLabel(std::move(currentLabel)),
      _service(&service) {
    setObjectName(QStringLiteral("updateDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    auto* symbol = plainLabel();
    symbol->setPixmap(
        icons::pixmap(QStringLiteral("refresh"), 22, AppTheme::color(AppTheme::brand)));
    auto* title = plainLabel(QStringLiteral("发现新版本 %1").arg(_info.versionName));
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600; color: %2;")
                             .arg(AppTheme::dialogTitleSize)
                             .arg(AppTheme::css(AppTheme::text)));
    titleRow->addWidget(symbol);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    // The current-version line, with the package size when known, appears only when a current
    // label was given.
    if (!_currentLabel.isEmpty()) {
        QString line = QStringLiteral("当前版本 %1").arg(_currentLabel);
        if (const QString size = _info.fileSizeLabel(); !size.isEmpty()) {
            line += QStringLiteral("  ·  安装包 %1").arg(size);
        }
        layout->addWidget(
            textLabel(line, QStringLiteral("currentVersion"), AppTheme::mutedText, 13));
    }

    if (!_info.changelog.isEmpty()) {
        auto* heading = textLabel(QStringLiteral("更新内容"), QStringLiteral("changelogHeading"),
                                  AppTheme::text);
        heading->setStyleSheet(heading->styleSheet() + QStringLiteral(" font-weight: 600;"));
        layout->addWidget(heading);
        auto* changelog =
            textLabel(_info.changelog, QStringLiteral("changelog"), AppTheme::mutedText);
        // Plain text keeps the changelog from being read as rich-text markup.
        changelog->setTextFormat(Qt::PlainText);
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("changelogScroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(changelog);
        scroll->setMaximumHeight(kChangelogMaxHeight);
        layout->addWidget(scroll);
    }

    // Progress, rate, verifying, launching and error widgets are all built up front; _render only
    // shows or hides them as the stage changes.
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("downloadProgress"));
    _progress->setRange(0, kProgressSteps);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(8);
    layout->addWidget(_progress);
    _progressText = textLabel(QString(), QStringLiteral("progressText"), AppTheme::text, 13);
    layout->addWidget(_progressText);
    _rateText = textLabel(QString(), QStringLiteral("rateText"), AppTheme::mutedText, 12);
    layout->addWidget(_rateText);

    _verifyingRow = new QWidget;
    _verifyingRow->setObjectName(QStringLiteral("verifyingRow"));
    auto* verifying = new QHBoxLayout(_verifyingRow);
    verifying->setContentsMargins(0, 0, 0, 0);
    verifying->addWidget(new BusyIndicator(AppTheme::color(AppTheme::brand), 18));
    verifying->addWidget(textLabel(QStringLiteral("正在校验安装包…"),
                                   QStringLiteral("verifyingText"), AppTheme::text, 13),
                         1);
    layout->addWidget(_verifyingRow);

    _launchingText = textLabel(QStringLiteral("正在启动安装程序，请在系统弹窗中完成安装…"),
                               QStringLiteral("launchingText"), AppTheme::text, 13);
    layout->addWidget(_launchingText);
    _errorText = textLabel(QString(), QStringLiteral("errorText"), AppTheme::error, 13);
    layout->addWidget(_errorText);
    if (_info.force) {
        layout->addWidget(textLabel(QStringLiteral("此版本为强制更新，更新前无法继续收银"),
                                    QStringLiteral("forcedNote"), AppTheme::error, 13));
    }

    _laterButton = button(QStringLiteral("稍后再说"), QStringLiteral("laterButton"), "text");
    _ignoreButton = button(QStringLiteral("忽略此版本"), QStringLiteral("ignoreButton"), "text");
    _skipButton = button(QStringLiteral("暂时跳过"), QStringLiteral("skipButton"), "text");
    _cancelButton =
        button(QStringLiteral("取消下载"), QStringLiteral("cancelDownloadButton"), "secondary");
    _updateButton = button(QStringLiteral("立即更新"), QStringLiteral("updateButton"), "primary");
    _retryButton = button(QStringLiteral("重试"), QStringLiteral("retryButton"), "primary");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // All six buttons sit in one row; which of them show depends on the stage in _render.
    for (QPushButton* b :
         {_laterButton, _ignoreButton, _skipButton, _cancelButton, _updateButton, _retryButton}) {
        buttons->addWidget(b);
    }
    layout->addSpacing(6);
    layout->addLayout(buttons);

    connect(_laterButton, &QPushButton::clicked, this,
            [this] { _close(UpdateDialogResult::dismissed); });
    connect(_skipButton, &QPushButton::clicked, this,
            [this] { _close(UpdateDialogResult::dismissed); });
    connect(_ignoreButton, &QPushButton::clicked, this,
            [this] { _close(UpdateDialogResult::ignored); });
    connect(_updateButton, &QPushButton::clicked, this, [this] { _start(); });
    // Retry goes through _install, which launches the installer again with the kept file, or
    // downloads anew when none is kept.
    connect(_retryButton, &QPushButton::clicked, this, [this] { _install(); });
    connect(_cancelButton, &QPushButton::clicked, this, [this] { _cancelDownload(); });
    // Sets the initial idle state: only the update, later and ignore buttons, the last two hidden
    // when the update is forced.
    _render();
}

UpdateDialog::~UpdateDialog() {
    // A download nobody follows any more is not left running (its partial file goes too).
    if (_service && _stage == _Stage::downloading) {
        _service->cancelDownload();
    }
}

// A forced update can never be closed by the user. Otherwise the dialog stays open while the
// download or the check runs, and during the launch until the installer has been handed over; idle
// and error allow closing.
bool UpdateDialog::canClose() const {
    return !_info.force && _stage != _Stage::downloading && _stage != _Stage::verifying &&
           (_stage != _Stage::launching || _handedOver);
}

// A value finishes the overlay with that result; none dismisses it.
void UpdateDialog::_close(std::optional<UpdateDialogResult> result) {
    if (result) {
        OverlayHost::finish(this, *result);
    } else {
        OverlayHost::dismiss(this);
    }
}

// Info and service are copied into the coroutine because the dialog may be destroyed while the
// download is awaited; self and the run number then tell whether its results still apply.
QCoro::Task<> UpdateDialog::_start() {
    QPointer<UpdateDialog> self(this);
    QPointer<UpdateService> service = _service;
    const UpdateInfo info = _info;
    const int run = ++_run;
    _stage = _Stage::downloading;
    _received = 0;
    _total = 0;
    _error.reset();
    _downloadedPath.reset();
    // Restarts the rate measurement, so the new download is not timed from an earlier one.
    _rateClock.invalidate();
    _render();
    if (!service) {
        _fail(QStringLiteral("更新失败：更新服务已停止"));
        co_return;
    }
    // A callback or result belongs to this run only while the dialog lives and no later start,
    // install or cancel has bumped _run.
    const auto current = [self, run] { return self && self->_run == run; };
    auto onProgress = [self, current](qint64 received, qint64 total) {
        // Progress counts only while still downloading; once verifying has begun, it is dropped.
        if (current() && self->_stage == _Stage::downloading) {
            self->_onProgress(received, total);
        }
    };
    auto onVerifying = [self, current] {
        if (current()) {
            self->_stage = _Stage::verifying;
            self->_render();
        }
    };
    std::optional<QString> failure;
    bool cancelled = false;
    QString path;
    try {
        path = co_await service->downloadAndVerify(info, onProgress, onVerifying);
    } catch (const UpdateCancelled&) {
        cancelled = true;
    } catch (const UpdateException& error) {
        failure = error.message;
    } catch (const ApiException& error) {
        // An API error with no message still gets a readable text.
        failure = error.message().isEmpty() ? QStringLiteral("下载失败") : error.message();
    } catch (const std::exception& error) {
        failure = QStringLiteral("更新失败：%1").arg(QString::fromUtf8(error.what()));
    }
    // A cancel bumps _run and has already reset the dialog to idle, so the cancelled run ends here
    // without touching it.
    if (!current()) {
        co_return;
    }
    // A cancellation that reaches a still-current run also returns to idle, not to error, and is
    // not counted as a failure.
    if (cancelled) {
        _stage = _Stage::idle;
        _received = 0;
        _total = 0;
        _render();
        co_return;
    }
    if (failure) {
        _fail(*failure);
        co_return;
    }
    // The verified path is kept so that a failed launch can be retried without downloading again.
    _downloadedPath = path;
    co_await _install();
}

QCoro::Task<> UpdateDialog::_install() {
    // With no kept file, because none was downloaded yet or the package was rejected, retrying
    // means downloading again.
    if (!_downloadedPath) {
        co_await _start();
        co_return;
    }
    QPointer<UpdateDialog> self(this);
    QPointer<UpdateService> service = _service;
    const UpdateInfo info = _info;
    const QString path = *_downloadedPath;
    const int run = ++_run;
    _stage = _Stage::launching;
    // Until the installer call returns, _handedOver stays false and canClose keeps the dialog
    // open.
    _handedOver = false;
    _error.reset();
    _render();
    if (!service) {
        _fail(QStringLiteral("无法调起安装器：更新服务已停止"));
        co_return;
    }
    std::optional<UpdateException> failure;
    try {
        co_await service->installApk(path, info);
    } catch (const UpdateException& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = UpdateException(
            QStringLiteral("无法调起安装器：%1").arg(QString::fromUtf8(error.what())));
    }
    if (!self || self->_run != run) {
        co_return;
    }
    if (failure) {
        // A rejected package is forgotten, so the next retry downloads it anew; other launch
        // failures keep the file for another try.
        if (failure->packageRejected) {
            _downloadedPath.reset();
        }
        _fail(failure->message);
        co_return;
    }
    // Once handed over, the dialog may close and offers to reopen the installer.
    _handedOver = true;
    _render();
}

// _failures is never reset, so it counts every failure in the dialog's life; for a forced update,
// the skip button appears from the third.
void UpdateDialog::_fail(const QString& message) {
    _stage = _Stage::error;
    _error = message;
    ++_failures;
    _render();
}

void UpdateDialog::_cancelDownload() {
    if (_stage != _Stage::downloading) {
        return;
    }
    // Bumping _run first makes the pending _start and its callbacks ignore whatever the service
    // still reports.
    ++_run;
    if (_service) {
        _service->cancelDownload();
    }
    _stage = _Stage::idle;
    _received = 0;
    _total = 0;
    _render();
}

void UpdateDialog::_onProgress(qint64 received, qint64 total) {
    // The first progress of a run starts the clock and records the bytes already in, so the rate
    // covers only bytes received since then.
    if (!_rateClock.isValid()) {
        _rateClock.start();
        _rateStartBytes = received;
    }
    _received = received;
    _total = total;
    _render();
}

void UpdateDialog::_render() {
    const bool downloading = _stage == _Stage::downloading;
    _progress->setVisible(downloading);
    _progressText->setVisible(downloading);
    // Thousandths of the download: 3 of 8 bytes gives 375; with no known total the bar stays at 0.
    _progress->setValue(
        _total > 0
            ? static_cast<int>(std::clamp<double>(double(_received) / double(_total), 0.0, 1.0) *
                               kProgressSteps)
            : 0);
    _progressText->setText(progressText(_received, _total));
    QString rate;
    // No rate is shown for the first second. After that, 2,000,000 bytes received over 1,600 ms
    // since the clock started gives 1,250,000 bytes per second; remaining is passed as zero when
    // the total is unknown.
    if (downloading && _rateClock.isValid() && _rateClock.elapsed() >= 1000) {
        const qint64 perSecond = (_received - _rateStartBytes) * 1000 / _rateClock.elapsed();
        rate = rateText(perSecond, _total > 0 ? _total - _received : 0);
    }
    _rateText->setText(rate);
    _rateText->setVisible(downloading && !rate.isEmpty());
    _verifyingRow->setVisible(_stage == _Stage::verifying);
    _launchingText->setVisible(_stage == _Stage::launching);
    _launchingText->setText(_handedOver
                                ? QStringLiteral("安装程序已打开，请按提示完成安装，装好后重新启动收银台")
                                : QStringLiteral("正在启动安装程序，请在系统弹窗中完成安装…"));
    _errorText->setVisible(_stage == _Stage::error);
    _errorText->setText(_error.value_or(QStringLiteral("更新失败")));

    const bool idle = _stage == _Stage::idle;
    const bool error = _stage == _Stage::error;
    const bool handedOver = _stage == _Stage::launching && _handedOver;
    // Later shows whenever the dialog could be left, unless forced; ignore and update show only
    // while idle, and cancel only while downloading.
    _laterButton->setVisible((idle || error || handedOver) && !_info.force);
    _ignoreButton->setVisible(idle && !_info.force);
    _updateButton->setVisible(idle);
    _cancelButton->setVisible(downloading);
    // The skip button is offered only for a forced update in error with _failures at 3 or more.
    _skipButton->setVisible(error && _info.force && _failures > 2);
    // Retry serves both the error stage and a handed-over installer, where its text offers to
    // reopen the installer.
    _retryButton->setVisible(error || handedOver);
    _retryButton->setText(handedOver ? QStringLiteral("重新打开安装程序") : QStringLiteral("重试"));
    // Runs after every stage change, so the overlay's own dismissal follows canClose.
    OverlayHost::setDismissible(this, canClose());
}
