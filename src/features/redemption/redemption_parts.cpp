/*
 * Builds the pieces both write-off sheets share: the camera reader, buttons that leave the
 * keyboard alone, the code field with its scan button, a label cut with an ellipsis, and a card
 * row. The entry only re-emits Enter and the camera click; the sheet decides what they start.
 */
#include "features/redemption/redemption_parts.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/checkout/camera_scan_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>

RedemptionCameraScan redemptionCameraScan(const QString& title) {
    // The title is captured by value, so the reader outlives the caller's string; each call opens
    // a new camera page.
    return [title](QWidget* context) {
        CameraScanOptions options;
        options.target = CameraScanTarget::redemptionCode(title);
        return showCameraScan(context, std::move(options));
    };
}

QPushButton* redemptionButton(const QString& text, const char* role, const QString& name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setProperty("role", QString::fromLatin1(role));
    button->setCursor(Qt::PointingHandCursor);
    // With no focus, a click leaves the keyboard in the code field, so a scanner's next keys still
    // land there.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

RedemptionCodeEntry::RedemptionCodeEntry(const QString& name, const QString& accessibleName,
                                         QWidget* parent)
    : QWidget(parent),
      _field(new QLineEdit),
      _camera(
          redemptionButton(QStringLiteral("扫码"), "secondary", name + QStringLiteral("Camera"))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _field->setObjectName(name + QStringLiteral("Field"));
    _field->setAccessibleName(accessibleName);
    _field->setClearButtonEnabled(true);
    _field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
    _field->setStyleSheet(QStringLiteral("font-size: 18px; padding: 8px;"));
    _camera->setIcon(icons::icon(QStringLiteral("camera"), AppTheme::color(AppTheme::brand)));
    _camera->setToolTip(QStringLiteral("用摄像头扫顾客手机上的码"));
    _camera->setMinimumHeight(40);
    row->addWidget(_field, 1);
    row->addWidget(_camera);
    // A scanner gun ends its code with Enter, which comes out as submitted().
    connect(_field, &QLineEdit::returnPressed, this, &RedemptionCodeEntry::submitted);
    connect(_camera, &QPushButton::clicked, this, &RedemptionCodeEntry::cameraRequested);
}

QString RedemptionCodeEntry::code() const {
    // Spaces around the text are dropped, so a field of blanks gives an empty code.
    return _field->text().trimmed();
}

void RedemptionCodeEntry::armForNextScan() {
    _field->selectAll();
}

void RedemptionCodeEntry::replaceCode(const QString& code) {
    _field->setText(code);
}

void RedemptionCodeEntry::clear() {
    _field->clear();
}

void RedemptionCodeEntry::refocus() {
    QPointer<QLineEdit> field(_field);
    // Posted with zero delay, so it runs after the events under way. The timer's context and the
    // guarded pointer drop the call if the field is destroyed first, and a hidden field is left
    // alone.
    QTimer::singleShot(0, _field, [field] {
        if (field && field->isVisible()) {
            field->setFocus(Qt::OtherFocusReason);
            field->selectAll();
        }
    });
}

ElidedLabel::ElidedLabel(const QString& text, int size, QRgb color, QWidget* parent)
    : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("font-size: %1px; color: %2; background: transparent;")
                      .arg(size)
                      .arg(AppTheme::css(color)));
    // An ignored width lets the layout give the label less than the full text needs; paintEvent
    // then cuts the text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleName(text);
    setPlainToolTip(this, text);
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3,
                 QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect area = contentsRect();
    // QLabel's own painting is replaced. The text is cut at the right to the contents width on
    // each paint, so it follows resizes.
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

QWidget* redemptionRow(const QString& left, const QString& right, QRgb rightColor) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // A stretch of 1 gives the left label all the spare width, while the right label keeps its
    // natural width.
    layout->addWidget(new ElidedLabel(left, 14, AppTheme::text), 1);
    auto* amount = plainLabel(right);
    amount->setStyleSheet(QStringLiteral("font-size: 14px; color: %1; background: transparent;")
                              .arg(AppTheme::css(rightColor)));
    layout->addWidget(amount);
    return row;
}
