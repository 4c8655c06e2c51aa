/*
 * Covers a window with the live camera picture and reads barcodes only inside a centred scan
 * window, reporting the first text that matches the target's pattern. Every frame from the video
 * sink is kept for painting, but only one decode runs at a time: the frame is cropped to the
 * window, made grey, decoded on the global thread pool, and the result is handed back to the main
 * thread through _decoded. A match sets _handled, stops the camera and emits accepted. A mismatch
 * shows a timed hint, and a camera error replaces the picture with an error view. showCameraScan
 * places the page, ties its signals to an OverlayHandle and awaits that handle for a code or
 * nothing.
 */
#include "features/checkout/camera_scan_page.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QShortcut>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <QCoro/QCoroSignal>

#include <ZXing/ReadBarcode.h>

#include <cmath>

namespace {

// Colour of the eight corner marks around the scan window.
constexpr QRgb kMarkColor = 0xff14b8a6;
constexpr QRgb kHintBackground = 0xe0dc2626;  // the error red at 88 %

// The distance tip shared by both targets below.
const QString kDistance = QStringLiteral("距离 10~15 厘米，让顾客把屏幕调亮，识别更快");

// A strip that fades from `opaque` black at one edge to nothing at the other.
class GradientStrip : public QWidget {
public:
    // The translucent background lets the camera picture show through the strip's clear end.
    GradientStrip(qreal opaque, bool fromTop) : _opaque(opaque), _fromTop(fromTop) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        // With an opacity of 0.7, the dark end has alpha 179.
        const QColor dark(0, 0, 0, qRound(255 * _opaque));
        const QColor clear(0, 0, 0, 0);
        gradient.setColorAt(0, _fromTop ? dark : clear);
        gradient.setColorAt(1, _fromTop ? clear : dark);
        painter.fillRect(rect(), gradient);
    }

private:
    qreal _opaque;
    bool _fromTop;
};

// Keeps a page covering the whole window as the window changes size.
class WindowFollower : public QObject {
public:
    // Parented to the page, so it is destroyed with it. It watches the window rather than the
    // page.
    WindowFollower(QWidget* page, QWidget* window) : QObject(page), _page(page) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            _page->setGeometry(static_cast<QWidget*>(watched)->rect());
        }
        // Returning false lets the window handle its own resize as usual.
        return false;
    }

private:
    QWidget* _page;
};

// alpha is the text colour's alpha on a 0-255 scale; word wrap and centring suit the overlay's
// tips.
QLabel* whiteLabel(const QString& text, int size, int alpha, bool bold) {
    auto* label = plainLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, %1); font-size: %2px; %3 "
                                        "background: transparent;")
                             .arg(alpha)
                             .arg(size)
                             .arg(bold ? QStringLiteral("font-weight: 600;") : QString()));
    return label;
}

// Runs on a pool thread: only the scan window's grey picture reaches it.
QStringList decodeBarcodes(const QImage& grey, CameraScanTarget::Formats formats) {
    ZXing::DecodeHints hints;
    // tryHarder trades speed for more thorough detection, which is affordable on a small crop.
    hints.setTryHarder(true);
    if (formats == CameraScanTarget::Formats::qrAndLinear) {
        // Other targets leave the format set alone and use the library's defaults.
        hints.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::LinearCodes);
    }
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(grey.bytesPerLine()));
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid()) {
            texts.append(QString::fromStdString(result.text()));
        }
    }
    return texts;
}

}  // namespace

// --- what a page reads ---------------------------------------------------------------------

CameraScanTarget CameraScanTarget::paymentCode() {
    // Shared by every payment page: payment codes are 16 to 24 digits and nothing else.
    static const QRegularExpression digits(QStringLiteral("^\\d{16,24}$"));
    // This target sets no formats or window aspect, so it keeps the struct's defaults for both.
    CameraScanTarget target;
    target.title = QStringLiteral("扫顾客的微信付款码");
    target.aim = QStringLiteral("对准顾客微信「收付款」页上方的条形码");
    target.distance = kDistance;
    target.hint = QStringLiteral("扫到的不是付款码，请对准顾客微信「收付款」页上方的条形码");
    target.pattern = digits;
    return target;
}

// Only this target restricts formats to QR and linear codes and asks for a square scan window.
CameraScanTarget CameraScanTarget::redemptionCode(QString title) {
    // Voucher codes and card numbers are letters, digits and dashes; a link is not one.
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9-]{4,64}$"));
    CameraScanTarget target;
    target.title = std::move(title);
    target.aim = QStringLiteral("对准顾客手机上的二维码或条形码");
    target.distance = kDistance;
    target.hint = QStringLiteral("扫到的不是券码或卡号，请对准顾客手机上的二维码或条形码");
    target.pattern = code;
    target.formats = Formats::qrAndLinear;
    target.windowAspect = 1;
    return target;
}

// --- the overlay ---------------------------------------------------------------------------

QPainterPath ScanWindowPainter::dimPath(QSizeF page) const {
    // With odd-even fill, the page rectangle minus the rounded window is filled, so only the area
    // outside the window is darkened.
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(QRectF(QPointF(0, 0), page));
    path.addRoundedRect(_window, kCornerRadius, kCornerRadius);
    return path;
}

QPainterPath ScanWindowPainter::outlinePath() const {
    QPainterPath path;
    path.addRoundedRect(_window, kCornerRadius, kCornerRadius);
    return path;
}

// Two lines per corner, each kMarkLength long, running from the corner along both edges: top-left,
// top-right, bottom-left, then bottom-right.
std::array<QLineF, 8> ScanWindowPainter::cornerMarks() const {
    const qreal l = _window.left();
    const qreal t = _window.top();
    const qreal r = _window.right();
    const qreal b = _window.bottom();
    const qreal m = kMarkLength;
    return {QLineF(l, t + m, l, t), QLineF(l, t, l + m, t), QLineF(r - m, t, r, t),
            QLineF(r, t, r, t + m), QLineF(l, b - m, l, b), QLineF(l, b, l + m, b),
            QLineF(r - m, b, r, b), QLineF(r, b, r, b - m)};
}

// Dims at alpha 158, outlines the window in white at alpha 230 and 2 px, then draws 4 px
// round-capped marks. save/restore leaves the caller's painter as it was.
void ScanWindowPainter::paint(QPainter& painter, QSizeF page) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(dimPath(page), QColor(0, 0, 0, qRound(255 * 0.62)));
    painter.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.9)), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outlinePath());
    painter.setPen(QPen(AppTheme::color(kMarkColor), 4, Qt::SolidLine, Qt::RoundCap));
    const auto marks = cornerMarks();
    painter.drawLines(marks.data(), static_cast<int>(marks.size()));
    painter.restore();
}

// --- the page ------------------------------------------------------------------------------

CameraScanPage::CameraScanPage(CameraScanOptions options, QWidget* parent)
    : QWidget(parent), _options(options), _spinner(new BusyIndicator(Qt::white, 36, this)) {
    setObjectName(QStringLiteral("cameraScanPage"));
    // Allowed because paintEvent starts by filling the whole page with black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Strong focus lets the page take focus, which the Escape shortcut needs, since it only fires
    // while focus is inside the page.
    setFocusPolicy(Qt::StrongFocus);
    // The workspace gives the keyboard back to its search field unless a page says it holds it.
    setProperty("holdsKeyboard", true);
    _spinner->setObjectName(QStringLiteral("cameraSpinner"));
    // The bar and tips are built before _updateTorch and the camera start, because they create
    // _torchButton and _hintBox, which later code uses.
    _bar = _topBar();
    _bar->setParent(this);
    _tipsBox = _tips();
    _tipsBox->setParent(this);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &CameraScanPage::closeRequested);

    // Before any camera exists this sets the torch to Unavailable and disables the button. Without
    // openCamera it stays so, and frames can only come through handleFrame.
    _updateTorch();
    if (_options.openCamera) {
        _startCamera();
    }
}

// The camera is stopped explicitly before its parent page tears it down.
CameraScanPage::~CameraScanPage() {
    if (_camera) {
        _camera->stop();
    }
}

// The window is 420 px wide on pages wider than 520, otherwise 78 % of the width, with its height
// set by the aspect. Windows taller than 60 % of the page are capped unless the aspect is 3.1 or
// more. It is centred at 45 % of the height. On an 800×600 page with aspect 1: 420 is capped to
// 360×360 at (220, 90).
QRectF CameraScanPage::_windowRect(QSizeF size, qreal aspect) {
    qreal width = size.width() > 520 ? 420 : 0.78 * size.width();
    qreal height = width / aspect;
    if (aspect < 3.1 && height > 0.6 * size.height()) {
        height = 0.6 * size.height();
        width = height * aspect;
    }
    return QRectF((size.width() - width) / 2, 0.45 * size.height() - height / 2, width, height);
}

// Cover scaling: the larger ratio wins, so the picture fills the page, overflows on one axis and
// is centred. A 1280×720 frame on 800×600 scales by 0.833 to 1067×600 and starts at x = -133.
QRectF CameraScanPage::pictureRect(QSizeF frame, QSizeF page) {
    if (frame.isEmpty()) {
        return {};
    }
    const qreal scale = std::max(page.width() / frame.width(), page.height() / frame.height());
    const QSizeF shown = frame * scale;
    return QRectF(QPointF((page.width() - shown.width()) / 2, (page.height() - shown.height()) / 2),
                  shown);
}

// Maps the scan window back into frame pixels through the same cover scaling. In the example
// above, window (220, 90, 360, 360) becomes (424, 108, 432, 432). The rounded rect is clipped to
// the frame, and an empty frame or page gives an empty crop.
QRect CameraScanPage::frameCrop(QSize frame, QSizeF page, qreal aspect) {
    const QRectF shown = pictureRect(QSizeF(frame), page);
    if (shown.isEmpty()) {
        return {};
    }
    const qreal scale = shown.width() / frame.width();
    const QRectF window = _windowRect(page, aspect);
    const QRectF inFrame((window.left() - shown.left()) / scale,
                         (window.top() - shown.top()) / scale, window.width() / scale,
                         window.height() / scale);
    return inFrame.toAlignedRect().intersected(QRect(QPoint(0, 0), frame));
}

void CameraScanPage::_startCamera() {
    // No video input at all shows the "unsupported" error and creates no camera objects.
    if (QMediaDevices::videoInputs().isEmpty()) {
        _showError({QStringLiteral("unsupported"), QString()});
        return;
    }
    // The camera, session and sink are all parented to the page and use the system's default
    // input.
    _camera = new QCamera(QMediaDevices::defaultVideoInput(), this);
    _session = new QMediaCaptureSession(this);
    _sink = new QVideoSink(this);
    _session->setCamera(_camera);
    _session->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this, &CameraScanPage::_onVideoFrame);
    connect(_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
        _showError({QStringLiteral("genericError"), text});
    });
    // Both torch-mode and active changes refresh the torch, since support may only be known once
    // the camera runs.
    connect(_camera, &QCamera::torchModeChanged, this, &CameraScanPage::_updateTorch);
    connect(_camera, &QCamera::activeChanged, this, &CameraScanPage::_updateTorch);
    _camera->start();
    _updateTorch();
}

void CameraScanPage::_onVideoFrame(const QVideoFrame& frame) {
    // Once a code is accepted or an error is shown, frames are not even converted to images.
    if (_handled || _error) {
        return;
    }
    handleFrame(frame.toImage());
}

// Every frame updates the painted picture, even while a decode is in flight, so the preview stays
// live; only the decoding is throttled to one at a time.
void CameraScanPage::handleFrame(const QImage& frame) {
    if (frame.isNull() || _handled) {
        return;
    }
    _picture = frame;
    _spinner->hide();
    update();
    if (_decoding) {
        return;
    }
    // The crop uses the current widget size. An empty crop, as on a zero-sized page, skips
    // decoding without setting _decoding.
    const QRect crop = frameCrop(frame.size(), QSizeF(size()), _options.target.windowAspect);
    if (crop.isEmpty()) {
        return;
    }
    // A full camera picture costs the decoder tens of milliseconds; the window alone,
    // in grey, costs a few, and that runs on a pool thread anyway.
    const QImage grey = frame.copy(crop).convertToFormat(QImage::Format_Grayscale8);
    _decoding = true;
    // The page may be deleted before the pool task ends. The result is posted to the application
    // object, so it runs on its thread, and it reaches the page only if the QPointer still holds
    // it.
    QPointer<CameraScanPage> self(this);
    const CameraScanTarget::Formats formats = _options.target.formats;
    QThreadPool::globalInstance()->start([self, grey, formats] {
        const QStringList texts = decodeBarcodes(grey, formats);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, texts] {
                if (self) {
                    self->_decoded(texts);
                }
            },
            Qt::QueuedConnection);
    });
}

// Clearing _decoding lets the next frame start a decode. frameDecoded fires after every decode,
// whether or not anything was found.
void CameraScanPage::_decoded(const QStringList& texts) {
    _decoding = false;
    ++_decodedFrames;
    if (!texts.isEmpty()) {
        _onDetect(texts);
    }
    emit frameDecoded();
}

// The first trimmed text that matches the pattern wins. Each non-matching text before it asks for
// a hint, which _showHint throttles. After a match, any later results are ignored.
void CameraScanPage::_onDetect(const QStringList& texts) {
    if (_handled) {
        return;
    }
    for (const QString& raw : texts) {
        const QString text = raw.trimmed();
        if (text.isEmpty()) {
            continue;
        }
        if (_options.target.pattern.match(text).hasMatch()) {
            _handled = true;
            // _accept is a coroutine that is started and not awaited; _handled is already set, so
            // no second code can be accepted meanwhile.
            _accept(text);
            return;
        }
        _showHint();
    }
}

// Stops the camera and, if it is still active, waits up to 2 s for activeChanged; after a timeout
// it goes on anyway. The code is taken by value so it outlives the suspension. Without a camera,
// or with one already inactive, it emits straight away.
QCoro::Task<> CameraScanPage::_accept(QString code) {
    QPointer<CameraScanPage> self(this);
    if (_camera && _camera->isActive()) {
        QCamera* camera = _camera;
        camera->stop();
        if (camera->isActive()) {
            co_await qCoro(camera, &QCamera::activeChanged, std::chrono::seconds(2));
        }
    }
    if (!self) {
        co_return;  // the page closed meanwhile
    }
    emit accepted(code);
}

void CameraScanPage::_showHint() {
    // Hints are throttled: a new one appears only once hintInterval has passed since the last.
    // With a 3 s interval and a wrong code in every frame, the hint shows for 3 s, hides, then
    // returns at the next mismatch.
    const auto now = std::chrono::steady_clock::now();
    if (now - _lastHintAt < _options.hintInterval) {
        return;
    }
    _lastHintAt = now;
    // Deleting the old timer discards its pending timeout, so only the newest timer hides the
    // hint.
    delete _hintTimer;
    _hintTimer = new QTimer(this);
    _hintTimer->setSingleShot(true);
    _hintTimer->setTimerType(Qt::PreciseTimer);
    connect(_hintTimer, &QTimer::timeout, this, [this] {
        _hint.clear();
        _hintBox->hide();
        _layoutChildren();
    });
    _hintTimer->start(_options.hintInterval);
    _hint = _options.target.hint;
    _hintBox->setText(_hint);
    _hintBox->show();
    // Relayout is needed because the tips strip grows and shrinks with the hint label.
    _layoutChildren();
}

void CameraScanPage::_showError(ScanError error) {
    // Only the first error is kept and shown; later ones are dropped.
    if (_error) {
        return;
    }
    _error = error;
    if (_camera) {
        _camera->stop();
    }
    _spinner->hide();
    _errorBox = _errorView(error);
    _errorBox->setParent(this);
    _errorBox->show();
    // The top bar is raised above the error view so the close button stays reachable.
    _bar->raise();
    // With _error set, the torch becomes Unavailable and its button disabled.
    _updateTorch();
    _layoutChildren();
}

void CameraScanPage::_updateTorch() {
    // Unavailable without a camera, after an error, or when the camera cannot turn the torch on.
    if (!_camera || _error || !_camera->isTorchModeSupported(QCamera::TorchOn)) {
        _torch = TorchState::Unavailable;
    } else {
        _torch = _camera->torchMode() == QCamera::TorchOn ? TorchState::On : TorchState::Off;
    }
    // Only the torch state is computed while the button does not exist yet.
    if (!_torchButton) {
        return;
    }
    const bool on = _torch == TorchState::On;
    _torchButton->setIcon(
        icons::icon(on ? QStringLiteral("torch_on") : QStringLiteral("torch"), Qt::white, 24));
    _torchButton->setToolTip(on ? QStringLiteral("关手电筒") : QStringLiteral("开手电筒"));
    _torchButton->setEnabled(_torch != TorchState::Unavailable);
}

void CameraScanPage::_toggleTorch() {
    // Does nothing while the torch is Unavailable; the icon and tooltip follow through
    // _updateTorch.
    if (!_camera || _torch == TorchState::Unavailable) {
        return;
    }
    _camera->setTorchMode(_torch == TorchState::On ? QCamera::TorchOff : QCamera::TorchOn);
    _updateTorch();
}

QWidget* CameraScanPage::_topBar() {
    // A bar fading from 70 % black at the top. Its 24 px bottom margin leaves room for the fade
    // below the buttons.
    auto* bar = new GradientStrip(0.7, true);
    bar->setObjectName(QStringLiteral("cameraTopBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 8, 24);
    row->setSpacing(8);
    const QString buttonStyle = QStringLiteral(
        "QToolButton { background: transparent; border: none; padding: 8px; }"
        "QToolButton:disabled { opacity: 0.4; }");

    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("cameraClose"));
    close->setIcon(icons::icon(QStringLiteral("close"), Qt::white, 24));
    close->setIconSize(QSize(24, 24));
    close->setToolTip(QStringLiteral("关闭"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setStyleSheet(buttonStyle);
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &CameraScanPage::closeRequested);

    auto* title = whiteLabel(_options.target.title, 17, 255, true);
    title->setObjectName(QStringLiteral("cameraTitle"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    _torchButton = new QToolButton;
    _torchButton->setObjectName(QStringLiteral("cameraTorch"));
    _torchButton->setIconSize(QSize(24, 24));
    _torchButton->setStyleSheet(buttonStyle);
    _torchButton->setCursor(Qt::PointingHandCursor);
    connect(_torchButton, &QToolButton::clicked, this, &CameraScanPage::_toggleTorch);

    row->addWidget(close);
    // The title takes all the space left between close and torch.
    row->addWidget(title, 1);
    row->addWidget(_torchButton);
    return bar;
}

QWidget* CameraScanPage::_tips() {
    // A strip fading up from 80 % black at the bottom. The 48 px top margin is where the fade
    // happens.
    auto* box = new GradientStrip(0.8, false);
    box->setObjectName(QStringLiteral("cameraTips"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 48, 24, 28);
    column->setSpacing(8);
    auto* aim = whiteLabel(_options.target.aim, 15, 255, true);
    aim->setObjectName(QStringLiteral("cameraAim"));
    auto* distance = whiteLabel(_options.target.distance, 13, 180, false);
    distance->setObjectName(QStringLiteral("cameraDistance"));
    _hintBox = plainLabel();
    _hintBox->setObjectName(QStringLiteral("cameraHint"));
    _hintBox->setWordWrap(true);
    _hintBox->setAlignment(Qt::AlignCenter);
    _hintBox->setStyleSheet(QStringLiteral("background: %1; color: white; font-size: 12px; "
                                           "border-radius: 8px; padding: 6px 10px;")
                                .arg(AppTheme::css(kHintBackground)));
    // The hint label starts hidden; _showHint shows it and its timer hides it again.
    _hintBox->hide();
    column->addWidget(aim);
    column->addWidget(distance);
    column->addWidget(_hintBox);
    return box;
}

QWidget* CameraScanPage::_errorView(const ScanError& error) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("cameraError"));
    view->setAttribute(Qt::WA_StyledBackground);
    view->setStyleSheet(QStringLiteral("QWidget#cameraError { background: black; }"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(10);
    auto* icon = plainLabel();
    icon->setPixmap(icons::pixmap(QStringLiteral("camera_off"), 56, QColor(255, 255, 255, 180)));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = whiteLabel(QStringLiteral("摄像头打不开"), 17, 255, true);
    title->setObjectName(QStringLiteral("cameraErrorTitle"));
    auto* advice = whiteLabel(QStringLiteral("请到系统设置里允许本应用使用相机，或改用扫码枪收款"),
                              14, 180, false);
    advice->setObjectName(QStringLiteral("cameraErrorAdvice"));
    // Falls back to the error code when there is no detail, so the "unsupported" case still shows
    // its code.
    auto* detail = whiteLabel(error.detail.isEmpty() ? error.code : error.detail, 12, 110, false);
    detail->setObjectName(QStringLiteral("cameraErrorDetail"));
    column->addStretch(1);
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(advice);
    column->addWidget(detail);
    column->addStretch(1);
    return view;
}

void CameraScanPage::_layoutChildren() {
    const int w = width();
    const int h = height();
    _bar->setGeometry(0, 0, w, _bar->sizeHint().height());
    // heightForWidth accounts for wrapped labels at the page width; the size hint is used when the
    // layout reports no such height.
    const int tipsHeight = _tipsBox->heightForWidth(w) > 0 ? _tipsBox->heightForWidth(w)
                                                           : _tipsBox->sizeHint().height();
    _tipsBox->setGeometry(0, h - tipsHeight, w, tipsHeight);
    const QSize spin = _spinner->sizeHint();
    _spinner->setGeometry((w - spin.width()) / 2, (h - spin.height()) / 2, spin.width(),
                          spin.height());
    // The error view fills the page and is raised above the picture layers, with the bar raised
    // above it.
    if (_errorBox) {
        _errorBox->setGeometry(rect());
        _errorBox->raise();
        _bar->raise();
    }
}

void CameraScanPage::resizeEvent(QResizeEvent*) {
    // The overlay is cached as a pixmap and repainted only when the window rect or the page size
    // changes, not on every frame.
    const QRectF window = _windowRect(QSizeF(size()), _options.target.windowAspect);
    if (window != _window || _overlay.size() != size()) {
        _window = window;
        // Drawn at the device pixel ratio so the outline and marks stay sharp on dense screens.
        const qreal ratio = devicePixelRatioF();
        _overlay = QPixmap(size() * ratio);
        _overlay.setDevicePixelRatio(ratio);
        _overlay.fill(Qt::transparent);
        QPainter painter(&_overlay);
        ScanWindowPainter(_window).paint(painter, QSizeF(size()));
    }
    _layoutChildren();
}

void CameraScanPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // In the error state only black is painted; the error view child covers the page.
    if (_error) {
        return;
    }
    if (!_picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(pictureRect(QSizeF(_picture.size()), QSizeF(size())), _picture);
    }
    // The overlay's dimming and marks go over the picture, at page coordinates 0,0.
    painter.drawPixmap(0, 0, _overlay);
}

QCoro::Task<std::optional<QString>> showWechatCameraScan(QWidget* context) {
    // Default options, with no target chosen here.
    return showCameraScan(context, CameraScanOptions{});
}

QCoro::Task<std::optional<QString>> showCameraScan(QWidget* context, CameraScanOptions options) {
    // Without a context or a window, it returns nothing at once and creates no page.
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        co_return std::nullopt;
    }
    // The handle belongs to the window: if the window goes, it still wakes the caller.
    auto* handle = new OverlayHandle(window);
    auto* page = new CameraScanPage(std::move(options), window);
    QObject::connect(page, &CameraScanPage::accepted, handle,
                     [handle](const QString& code) { handle->finish(code); });
    QObject::connect(page, &CameraScanPage::closeRequested, handle, &OverlayHandle::dismiss);
    // The page is deleted once the handle closes, whether it was finished with a code or
    // dismissed.
    QObject::connect(handle, &OverlayHandle::closed, page, &QObject::deleteLater);
    // The page covers the window and follows its size.
    new WindowFollower(page, window);
    page->setGeometry(window->rect());
    page->show();
    page->raise();
    // Focus goes to the page so that the Escape shortcut works at once.
    page->setFocus(Qt::PopupFocusReason);

    // The handle may be deleted along with the window while waiting; the guard prevents a
    // deleteLater on a dead object.
    QPointer<OverlayHandle> guard(handle);
    const std::optional<std::any> result = co_await *handle;
    if (guard) {
        guard->deleteLater();
    }
    if (result) {
        // Only a result holding a QString yields a code; any other result or none gives nullopt.
        if (const auto* code = std::any_cast<QString>(&*result)) {
            co_return *code;
        }
    }
    co_return std::nullopt;
}
