#pragma once

#include "core/update/update_info.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class BusyIndicator;
class OverlayHost;
class QLabel;
class QProgressBar;
class QPushButton;
class UpdateService;

enum class UpdateDialogResult { dismissed, ignored };

// Offers a new version and, once accepted, downloads, verifies and hands it to the installer,
// with a progress bar the cashier can follow and cancel. A forced update cannot be put off.
class UpdateDialog : public QWidget {
    Q_OBJECT
public:
    enum class _Stage { idle, downloading, verifying, launching, error };

    // Opens the dialog over whatever the window shows; a tap beside it does not close it.
    static QCoro::Task<UpdateDialogResult> show(OverlayHost* host, UpdateInfo info,
                                                QString currentLabel, UpdateService& service);

    UpdateDialog(UpdateInfo info, QString currentLabel, UpdateService& service,
                 QWidget* parent = nullptr);
    ~UpdateDialog() override;

    _Stage stage() const { return _stage; }
    int failures() const { return _failures; }
    std::optional<QString> errorText() const { return _error; }
    std::optional<QString> downloadedPath() const { return _downloadedPath; }
    qint64 received() const { return _received; }
    qint64 total() const { return _total; }
    // "正在下载 1.5MB / 10.0MB  15%"
    static QString progressText(qint64 received, qint64 total);
    // "1.2MB/s · 剩余约 8 秒"; empty until there is a rate to tell.
    static QString rateText(qint64 bytesPerSecond, qint64 remaining);
    // Whether Escape may close it now.
    bool canClose() const;

private:
    QCoro::Task<> _start();
    QCoro::Task<> _install();
    void _fail(const QString& message);
    void _cancelDownload();
    void _onProgress(qint64 received, qint64 total);
    void _render();
    void _close(std::optional<UpdateDialogResult> result);

    UpdateInfo _info;
    QString _currentLabel;
    QPointer<UpdateService> _service;

    _Stage _stage = _Stage::idle;
    qint64 _received = 0;
    qint64 _total = 0;
    std::optional<QString> _error;
    int _failures = 0;
    std::optional<QString> _downloadedPath;
    // The package went to the installer. On a desktop the installer runs beside the till, so
    // the dialog must not hold the till once it has: it offers to open it again or, unless
    // forced, to close.
    bool _handedOver = false;
    // Each start is a run of its own; the end of an earlier run (cancelled) changes nothing.
    int _run = 0;
    QElapsedTimer _rateClock;
    qint64 _rateStartBytes = 0;

    QProgressBar* _progress;
    QLabel* _progressText;
    QLabel* _rateText;
    QWidget* _verifyingRow;
    QLabel* _launchingText;
    QLabel* _errorText;
    QPushButton* _laterButton;
    QPushButton* _ignoreButton;
    QPushButton* _updateButton;
    QPushButton* _cancelButton;
    QPushButton* _skipButton;
    QPushButton* _retryButton;
};
