/*
 * Builds the common sheet frame and the small parts sheets share: the frame has a title row with
 * an optional trailing label, the caller's content, and a secondary and a primary button. The file
 * also gives headings, field labels, a sizing helper for scrolling sheets, and loading and failure
 * bodies. The primary action lives in a member, so setPrimary can later swap the label and the
 * action. The secondary action is fixed at construction and dismisses the sheet when none is
 * given.
 */
#include "features/common/sheet_frame.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/plain_text.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kSheetButtonHeight = 50;
}

SheetFrame::SheetFrame(SheetFrameOptions options, QWidget* parent)
    : QWidget(parent),
      _trailing(plainLabel()),
      _primary(new QPushButton(options.primaryLabel)),
      _secondary(new QPushButton(options.secondaryLabel)) {
    setObjectName(QStringLiteral("sheetFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(14);

    auto* title = plainLabel(options.title);
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; color: %1;")
                             .arg(AppTheme::css(AppTheme::text)));
    _trailing->setObjectName(QStringLiteral("sheetTrailing"));
    _trailing->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600; color: %1;")
                                 .arg(AppTheme::css(AppTheme::error)));
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleRow->addWidget(_trailing);
    layout->addLayout(titleRow);
    // The content takes all the stretch, so extra height goes to it and not to the title or the
    // buttons.
    if (options.child) {
        layout->addWidget(options.child, 1);
    }

    _primary->setObjectName(QStringLiteral("sheetPrimary"));
    _primary->setProperty("role", QStringLiteral("primary"));
    _primary->setMinimumHeight(kSheetButtonHeight);
    _secondary->setObjectName(QStringLiteral("sheetSecondary"));
    _secondary->setProperty("role", QStringLiteral("secondary"));
    _secondary->setMinimumHeight(kSheetButtonHeight);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Stretch 1 to 2 gives the primary button a larger share of the row's width than the
    // secondary.
    buttons->addWidget(_secondary, 1);
    buttons->addWidget(_primary, 2);
    layout->addLayout(buttons);
    // Only once the button has a parent: shown before, it would be a window of its own for a
    // moment, and taking it back would leave the terminal's window without the keyboard.
    _secondary->setHidden(options.hideSecondary);

    // Captured once here; only the primary action can be replaced later.
    auto onSecondary = std::move(options.onSecondary);
    connect(_secondary, &QPushButton::clicked, this, [this, onSecondary] {
        if (onSecondary) {
            onSecondary();
        } else {
            OverlayHost::dismiss(this);
        }
    });
    // Reads _onPrimary at click time, so a later setPrimary takes effect without reconnecting.
    connect(_primary, &QPushButton::clicked, this, [this] {
        if (_onPrimary) {
            _onPrimary();
        }
    });
    setTrailing(options.trailing);
    setPrimary(options.primaryLabel, std::move(options.onPrimary));
}

void SheetFrame::setTrailing(const std::optional<QString>& trailing) {
    _trailing->setText(trailing.value_or(QString()));
    // An empty string still counts as present: the label stays visible but blank.
    _trailing->setVisible(trailing.has_value());
}

void SheetFrame::setPrimary(const QString& label, std::function<void()> onPrimary) {
    _primary->setText(label);
    _onPrimary = std::move(onPrimary);
    // An empty function leaves the primary button disabled until setPrimary gives it an action.
    _primary->setEnabled(static_cast<bool>(_onPrimary));
}

SectionTitle::SectionTitle(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* heading = plainLabel(title);
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600; color: %1;")
                               .arg(AppTheme::css(AppTheme::text)));
    auto* note = plainLabel(subtitle);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;")
                            .arg(AppTheme::css(AppTheme::mutedText)));
    layout->addWidget(heading);
    layout->addWidget(note);
}

FieldLabel::FieldLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600; color: %1;")
                      .arg(AppTheme::css(AppTheme::labelText)));
}

QSize scrollingSheetHint(const QWidget* sheet, const QWidget* content, double maxShare,
                         int sizingWidth) {
    QSize hint = content->sizeHint();
    const QWidget* top = sheet->window();
    // A sheet that is its own window has no host to measure against, so the content's hint is
    // returned as it is.
    if (top == sheet) {
        return hint;
    }
    // Measured at the smaller of the window's width and sizingWidth, raised to the height that
    // width needs, then capped at maxShare of the window's height. A window 800 tall with maxShare
    // 0.8 and content needing 900 gives 640.
    const int width = qMin(top->width(), sizingWidth);
    if (content->hasHeightForWidth()) {
        hint.setHeight(qMax(hint.height(), content->heightForWidth(width)));
    }
    hint.setHeight(qMin(hint.height(), static_cast<int>(top->height() * maxShare)));
    return hint;
}

QWidget* loadingBody(const QString& name) {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 24, 0, 24);
    auto* spinner = new BusyIndicator(AppTheme::color(AppTheme::brand), 32);
    // Object names take name as a prefix (Spinner here, Error and Retry in failureBody), so each
    // sheet's parts can be found by name.
    spinner->setObjectName(name + QStringLiteral("Spinner"));
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return body;
}

QWidget* failureBody(const QString& name, const QString& message, std::function<void()> retry) {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(12);
    auto* text = plainLabel(message);
    text->setObjectName(name + QStringLiteral("Error"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(
        QStringLiteral("font-size: 14px; color: %1;").arg(AppTheme::css(AppTheme::error)));
    auto* button = new QPushButton(QStringLiteral("重试"));
    button->setObjectName(name + QStringLiteral("Retry"));
    button->setProperty("role", QStringLiteral("secondary"));
    button->setCursor(Qt::PointingHandCursor);
    // retry is called without a check, so callers must pass a callable; the connection lives as
    // long as body does.
    QObject::connect(button, &QPushButton::clicked, body, [retry = std::move(retry)] { retry(); });
    layout->addWidget(text);
    layout->addWidget(button, 0, Qt::AlignCenter);
    return body;
}
