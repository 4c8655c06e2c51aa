#pragma once

#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <optional>

class BusyIndicator;
class QCamera;
class QLabel;
class QMediaCaptureSession;
class QPainter;
class QTimer;
class QToolButton;
class QVideoFrame;
class QVideoSink;

// Dims the picture around the scan window and marks the window's corners.
class ScanWindowPainter {
public:
    static constexpr qreal kCornerRadius = 12;
    static constexpr qreal kMarkLength = 22;

    explicit ScanWindowPainter(QRectF window) : _window(window) {}

    // The page with the rounded window cut out (even-odd).
    QPainterPath dimPath(QSizeF page) const;
    QPainterPath outlinePath() const;
    // Two strokes meeting at each of the window's square corners.
    std::array<QLineF, 8> cornerMarks() const;

    void paint(QPainter& painter, QSizeF page) const;

private:
    QRectF _window;
};

// What a camera page reads and how it talks to the cashier about it.
struct CameraScanTarget {
    // The decoder's formats: every kind it knows, or the QR code and the common linear codes.
    enum class Formats { all, qrAndLinear };

    QString title;
    QString aim;
    QString distance;
    QString hint;  // shown when a code of another kind was read
    QRegularExpression pattern;  // the trimmed text of an accepted code matches it
    Formats formats = Formats::all;
    qreal windowAspect = 3.1;  // width over height of the scan window

    // The customer's payment code: 16 to 24 digits, read from a barcode.
    static CameraScanTarget paymentCode();
    // A voucher code or gift-card number shown on the customer's phone, mostly as a QR code.
    static CameraScanTarget redemptionCode(QString title);
};

struct CameraScanOptions {
    // How long a hint stays and how soon another may replace it.
    std::chrono::milliseconds hintInterval = std::chrono::seconds(3);
    // Off in tests that feed pictures themselves.
    bool openCamera = true;
    CameraScanTarget target = CameraScanTarget::paymentCode();
};

// The camera page that reads the customer's payment code: the camera picture with a scan
// window, decoding only what lies inside that window, and giving back the first text that
// looks like a payment code.
class CameraScanPage : public QWidget {
    Q_OBJECT
public:
    enum class TorchState { Off, On, Unavailable };

    // Why the camera cannot be used: a code name and, when the camera said more, its text.
    struct ScanError {
        QString code;
        QString detail;
    };

    explicit CameraScanPage(CameraScanOptions options = {}, QWidget* parent = nullptr);
    ~CameraScanPage() override;

    // The scan window for a page of `size`; the reader and the overlay share it. A window
    // squarer than the payment code's keeps within 60 % of the page's height.
    static QRectF _windowRect(QSizeF size, qreal aspect = 3.1);
    // Where a camera picture of `frame` size lands when it covers a page of `page` size.
    static QRectF pictureRect(QSizeF frame, QSizeF page);
    // The part of a picture of `frame` size that shows through the scan window.
    static QRect frameCrop(QSize frame, QSizeF page, qreal aspect = 3.1);

    // Shows a camera picture and decodes its scan window off the GUI thread; pictures that
    // arrive while one is being decoded are only shown.
    void handleFrame(const QImage& frame);
    // The barcode texts of one detection, in the reader's order.
    void _onDetect(const QStringList& texts);
    void _showHint();

    bool isHandled() const { return _handled; }
    const QString& hint() const { return _hint; }
    std::chrono::steady_clock::time_point lastHintAt() const { return _lastHintAt; }
    TorchState torchState() const { return _torch; }
    const std::optional<ScanError>& error() const { return _error; }
    int decodedFrames() const { return _decodedFrames; }

signals:
    // Exactly once, with the trimmed code.
    void accepted(const QString& code);
    void closeRequested();
    void frameDecoded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _startCamera();
    void _onVideoFrame(const QVideoFrame& frame);
    void _decoded(const QStringList& texts);
    QCoro::Task<> _accept(QString code);
    void _showError(ScanError error);
    void _updateTorch();
    void _toggleTorch();
    void _layoutChildren();

    QWidget* _topBar();
    QWidget* _tips();
    QWidget* _errorView(const ScanError& error);

    CameraScanOptions _options;
    QCamera* _camera = nullptr;
    QMediaCaptureSession* _session = nullptr;
    QVideoSink* _sink = nullptr;

    QWidget* _bar;
    QToolButton* _torchButton = nullptr;
    QWidget* _tipsBox;
    QLabel* _hintBox = nullptr;
    BusyIndicator* _spinner;
    QWidget* _errorBox = nullptr;
    QTimer* _hintTimer = nullptr;

    QImage _picture;
    QRectF _window;
    QPixmap _overlay;  // redrawn only when the window moves
    bool _decoding = false;
    int _decodedFrames = 0;

    bool _handled = false;
    QString _hint;
    std::chrono::steady_clock::time_point _lastHintAt{};
    TorchState _torch = TorchState::Unavailable;
    std::optional<ScanError> _error;
};

// Opens the camera page over the whole window: the accepted code, or none when the page was
// closed without one.
QCoro::Task<std::optional<QString>> showCameraScan(QWidget* context, CameraScanOptions options);
// The camera page of the customer's payment code.
QCoro::Task<std::optional<QString>> showWechatCameraScan(QWidget* context);
