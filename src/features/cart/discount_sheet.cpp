/*
 * Edits a copy of a cart's discount settings in a sheet, and shows a live preview of the result.
 * The constructor builds a title row, a scrolling body and a button row. The body holds scope
 * tabs, a kind switch, the value field, preset pills, rounding pills and the preview card. The
 * state lives in _draft, _kind, _wholeOrder and _ticked, and each control changes it and then
 * calls _rebuild, which redraws everything from that state and recomputes the preview with
 * DiscountCalculator. Scope, kind and clear changes first refill the field through
 * _syncInputFromDraft. Confirm hands _draft to OverlayHost::finish, and showDiscountSheet awaits
 * the host and returns the draft or none.
 */
#include "features/cart/discount_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/plain_text.h"
#include "features/common/flow_layout.h"
#include "features/common/sheet_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <array>

namespace {

// Cap on the sheet's height as a share of the window's height when the sheet is embedded; a window
// 1000 px high gives at most 820 px.
constexpr double kMaxHeightShare = 0.82;
constexpr int kSheetButtonHeight = 50;
// Used both as the layouts' spacing and in the sizeHint arithmetic, so the computed height matches
// the laid-out one.
constexpr int kSectionSpacing = 14;

// One preset pill: the label it shows and the text it writes into the value field when clicked.
struct Preset {
    const char16_t* text;
    const char16_t* value;
};

// Values are in the field's percent unit, the share of the original price that is charged, as the
// field label explains.
constexpr std::array<Preset, 4> kPercentPresets{{
    {u"9 折", u"90"},
    {u"8.5 折", u"85"},
    {u"8 折", u"80"},
    {u"7 折", u"70"},
}};

// Values are amounts taken off, in yuan, as the amount field expects them.
constexpr std::array<Preset, 4> kAmountPresets{{
    {u"−¥5", u"5"},
    {u"−¥10", u"10"},
    {u"−¥20", u"20"},
    {u"−¥50", u"50"},
}};

// Turns the char16_t preset literals into QString for labels and property values.
QString text16(const char16_t* text) {
    return QString::fromUtf16(text);
}

// The brand colour washed out, for the selected tab and the preview panel.
QString lightBrand() {
    QColor color = AppTheme::color(AppTheme::brand);
    // An alpha of 22 out of 255 gives a faint wash of the brand colour.
    color.setAlpha(22);
    return AppTheme::css(color.rgba());
}

// Keeps only digits and points, also in pasted text, so "12a.5" becomes "12.5"
// instead of the whole paste being refused.
class DecimalCharsValidator : public QValidator {
public:
    using QValidator::QValidator;

    // Filters rather than rejects, and returns Acceptable every time, so the line edit takes the
    // filtered text at once; several points, as in "1.2.3", pass through unchanged.
    State validate(QString& input, int& pos) const override {
        QString kept;
        kept.reserve(input.size());
        int keptPos = pos;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if ((c >= u'0' && c <= u'9') || c == u'.') {
                kept.append(c);
            } else if (i < pos) {
                // Each dropped character before the cursor moves the cursor one place left; for
                // "12a.5" with the cursor at 3 (after the 'a'), the result is "12.5" with the
                // cursor at 2, still before the point.
                --keptPos;
            }
        }
        input = kept;
        pos = keptPos;
        return Acceptable;
    }
};

// The placeholders are, in order: surface, text, border, washed brand, brand and muted text. The
// selectors depend on names and properties set elsewhere in this file: the scopeTab property,
// kindOption with its "first" property, the presetPill and roundOffPill object names, previewCard
// and discountBody.
QString sheetStyle() {
    return QStringLiteral(
               "QWidget#discountBody { background: %1; }"
               "QPushButton[scopeTab=\"true\"] { background: %1; color: %2; border: 1px solid %3;"
               " border-radius: 10px; min-height: 42px; font-size: 15px; }"
               "QPushButton[scopeTab=\"true\"]:checked { background: %4; color: %5;"
               " border: 1.5px solid %5; font-weight: 700; }"
               "QPushButton[scopeTab=\"true\"]:disabled { color: %6; }"
               "QPushButton#kindOption { background: %1; color: %2; border: 1px solid %3;"
               " min-height: 38px; font-size: 15px; padding: 0 22px; }"
               "QPushButton#kindOption[first=\"true\"] { border-top-left-radius: 10px;"
               " border-bottom-left-radius: 10px; }"
               "QPushButton#kindOption[first=\"false\"] { border-top-right-radius: 10px;"
               " border-bottom-right-radius: 10px; border-left: none; }"
               "QPushButton#kindOption:checked { background: %5; color: %1; font-weight: 600; }"
               "QPushButton#presetPill, QPushButton#roundOffPill { background: %1; color: %2;"
               " border: 1px solid %3; border-radius: 16px; min-height: 32px;"
               " padding: 0 16px; font-size: 14px; }"
               "QPushButton#presetPill:checked, QPushButton#roundOffPill:checked {"
               " background: %5; color: %1; border-color: %5; font-weight: 600; }"
               "QFrame#previewCard { background: %4; border-radius: 12px; }")
        .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::text),
             AppTheme::css(AppTheme::border), lightBrand(), AppTheme::css(AppTheme::brand),
             AppTheme::css(AppTheme::mutedText));
}

// A plain label with its own style sheet, used for the preview card's text.
QLabel* styledLabel(const QString& text, const QString& style) {
    auto* label = plainLabel(text);
    label->setStyleSheet(style);
    return label;
}

// Pills never take focus, so clicking a preset leaves the keyboard focus in the value field.
QPushButton* pill(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

// Copies the draft and the cart lines, filters the ticks, builds all widgets and then fills them
// from the state; the cart's own settings stay untouched until the draft is returned.
DiscountSheet::DiscountSheet(DiscountDraft draft, std::vector<DiscountLineInput> lines,
                             std::vector<qint64> tickedProductIds, QWidget* parent)
    : QWidget(parent), _draft(std::move(draft)), _lines(std::move(lines)) {
    // A line ticked twice is still one line, and a tick can only name a line on the sheet.
    for (const qint64 id : tickedProductIds) {
        // Ticks such as {7, 3, 7, 9}, where 9 is not on the sheet, leave _ticked as {7, 3},
        // keeping the tick order that _firstLineDiscount relies on.
        const bool onSheet = std::any_of(_lines.begin(), _lines.end(),
                                         [id](const auto& line) { return line.productId == id; });
        if (onSheet && std::find(_ticked.begin(), _ticked.end(), id) == _ticked.end()) {
            _ticked.push_back(id);
        }
    }

    setObjectName(QStringLiteral("discountSheet"));
    // Set on the sheet itself so that the rules reach every child widget built below.
    setStyleSheet(sheetStyle());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(kSectionSpacing);

    _titleRow = new QWidget;
    auto* titleLayout = new QHBoxLayout(_titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    auto* title = plainLabel(QStringLiteral("优惠"));
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700; color: %1;")
                             .arg(AppTheme::css(AppTheme::text)));
    // The "role" property is a style hook; the text and enabled state of this button are managed
    // by _rebuild.
    _clearButton = new QPushButton(QStringLiteral("清除优惠"));
    _clearButton->setObjectName(QStringLiteral("clearDiscounts"));
    _clearButton->setProperty("role", QStringLiteral("text"));
    _clearButton->setCursor(Qt::PointingHandCursor);
    titleLayout->addWidget(title);
    titleLayout->addStretch(1);
    titleLayout->addWidget(_clearButton);
    layout->addWidget(_titleRow);

    _body = new QWidget;
    _body->setObjectName(QStringLiteral("discountBody"));
    auto* bodyLayout = new QVBoxLayout(_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(kSectionSpacing);
    bodyLayout->addWidget(_scopeTabs());
    bodyLayout->addWidget(_kindSwitch(), 0, Qt::AlignLeft);
    bodyLayout->addWidget(_valueRow());
    bodyLayout->addWidget(_presetRow());
    bodyLayout->addWidget(_roundOffRow());
    bodyLayout->addWidget(_previewCard());
    bodyLayout->addStretch(1);

    // Only the body scrolls; the title and buttons stay in view when the sheet is capped in
    // height.
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("discountScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the body follow the viewport's width, so with the horizontal bar
    // off, content never scrolls sideways.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_body);
    // A stretch of 1 gives the scroll area whatever height remains after the title and button
    // rows.
    layout->addWidget(_scroll, 1);

    _buttonRow = new QWidget;
    auto* buttons = new QHBoxLayout(_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    _cancel = new QPushButton(QStringLiteral("取消"));
    _cancel->setObjectName(QStringLiteral("sheetSecondary"));
    _cancel->setProperty("role", QStringLiteral("secondary"));
    _cancel->setMinimumHeight(kSheetButtonHeight);
    _confirm = new QPushButton;
    _confirm->setObjectName(QStringLiteral("sheetPrimary"));
    _confirm->setProperty("role", QStringLiteral("primary"));
    _confirm->setMinimumHeight(kSheetButtonHeight);
    buttons->addWidget(_cancel, 1);
    // With stretches of 1 and 2, the confirm button gets twice the cancel button's share of the
    // row's width.
    buttons->addWidget(_confirm, 2);
    layout->addWidget(_buttonRow);

    connect(_clearButton, &QPushButton::clicked, this, &DiscountSheet::_clearAll);
    // Cancel dismisses with no value, which makes showDiscountSheet return none.
    connect(_cancel, &QPushButton::clicked, this, [this] { OverlayHost::dismiss(this); });
    // Confirm finishes with the current _draft; showDiscountSheet any_casts that result back to a
    // DiscountDraft.
    connect(_confirm, &QPushButton::clicked, this, [this] { OverlayHost::finish(this, _draft); });

    // Any valid tick opens the sheet on the ticked lines; only a cart with none ticked opens on
    // the whole order.
    _wholeOrder = _ticked.empty();
    // The kind starts from the order discount if there is one, else from the first ticked line
    // that has a discount, and otherwise stays percent.
    if (_draft.order) {
        _kind = _draft.order->kind;
    } else if (const auto first = _firstLineDiscount()) {
        _kind = first->kind;
    }
    // This must come after _valueRow has created _field and before _rebuild, which reads the
    // field's text to check the matching preset.
    _syncInputFromDraft();
    _rebuild();
}

QPushButton* DiscountSheet::kindButton(DiscountKind kind) const {
    // Any kind other than percent maps to the amount button.
    return kind == DiscountKind::percent ? _percentButton : _amountButton;
}

std::vector<QPushButton*> DiscountSheet::presetPills() const {
    // Returns a copy of the current kind's vector; the other kind's pills exist too but are
    // hidden.
    return _kind == DiscountKind::percent ? _percentPills : _amountPills;
}

QSize DiscountSheet::sizeHint() const {
    // Only the height is worked out here; the width stays that of the base size hint.
    QSize hint = QWidget::sizeHint();
    const QMargins margins = layout()->contentsMargins();
    int body = _body->sizeHint().height();
    // The body's hint omits a hidden section, so it is added back by hand.
    if (_roundOffSection->isHidden()) {
        // Room for the rounding too, so the sheet keeps its height when the scope changes.
        body += _roundOffSection->sizeHint().height() + kSectionSpacing;
    }
    // Two section spacings sit between the three rows of the outer layout: title, scroll area and
    // buttons.
    int height = margins.top() + margins.bottom() + _titleRow->sizeHint().height() + body +
                 _buttonRow->sizeHint().height() + 2 * kSectionSpacing;
    // A top-level sheet has no host window to measure, so it takes its full content height; an
    // embedded one is capped, for example at 656 px in an 800 px window.
    if (!isWindow()) {
        height = qMin(height, static_cast<int>(window()->height() * kMaxHeightShare));
    }
    hint.setHeight(height);
    return hint;
}

bool DiscountSheet::eventFilter(QObject* watched, QEvent* event) {
    // The filter is installed on the window in showEvent, so only its resizes arrive here.
    if (watched == window() && event->type() == QEvent::Resize) {
        // The host places the sheet from its size hint, which follows the window's height.
        updateGeometry();
    }
    // Returns the base result, so the window's own resize handling still runs.
    return QWidget::eventFilter(watched, event);
}

void DiscountSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The work below is done once, and only when the sheet sits inside a host window.
    if (_shownOnce || isWindow()) {
        return;
    }
    _shownOnce = true;
    // Installed on the first show because the widget has no host window before that; the
    // _shownOnce flag prevents installing it twice.
    window()->installEventFilter(this);
    // After the host has given the focus to the sheet: the cashier types the value first.
    QTimer::singleShot(0, _field, [field = _field] { field->setFocus(Qt::OtherFocusReason); });
}

// Refills the field with the value stored for the current scope and kind. The whole order shows
// the order discount only when its kind matches. Ticked lines show a value only when every ticked
// line has a discount of this kind with the same text: 85 and 85 give "85"; 85 and 90, or one line
// without a discount, give an empty field. setText emits no textEdited, so the draft is not
// rewritten.
void DiscountSheet::_syncInputFromDraft() {
    QString value;
    if (_wholeOrder) {
        if (_draft.order && _draft.order->kind == _kind) {
            value = _draft.order->value;
        }
    } else if (!_ticked.empty()) {
        std::optional<QString> shared;
        bool same = true;
        for (const qint64 id : _ticked) {
            const AppliedDiscount* discount = _draft.lines.find(id);
            if (!discount || discount->kind != _kind || (shared && *shared != discount->value)) {
                same = false;
                break;
            }
            shared = discount->value;
        }
        if (same && shared) {
            value = *shared;
        }
    }
    _field->setText(value);
}

// Scans in tick order and returns the first ticked line that has a line discount, or none.
std::optional<AppliedDiscount> DiscountSheet::_firstLineDiscount() const {
    for (const qint64 id : _ticked) {
        if (auto discount = _draft.lines.value(id)) {
            return discount;
        }
    }
    return std::nullopt;
}

// Whitespace alone counts as empty and removes the discount for the current scope; any other text
// is stored as typed, with the current kind, and is not parsed here.
void DiscountSheet::_applyInput(const QString& text) {
    const QString value = text.trimmed();
    if (value.isEmpty()) {
        _clearScope();
    } else {
        _setScope(AppliedDiscount{_kind, value});
    }
    _rebuild();
}

// The rounding and all other line discounts are left untouched.
void DiscountSheet::_setScope(const AppliedDiscount& discount) {
    if (_wholeOrder) {
        _draft = _draft.copyWith({.order = discount});
        return;
    }
    // Each ticked line gets the same discount, replacing any it had; lines that are not ticked
    // keep theirs.
    DiscountLines lines = _draft.lines;
    for (const qint64 id : _ticked) {
        lines.insert(id, discount);
    }
    _draft = _draft.copyWith({.lines = std::move(lines)});
}

// Clears only the current scope: the order discount, or the discounts of the ticked lines, never
// the rounding.
void DiscountSheet::_clearScope() {
    if (_wholeOrder) {
        _draft = _draft.copyWith({.clearOrder = true});
        return;
    }
    DiscountLines lines = _draft.lines;
    for (const qint64 id : _ticked) {
        lines.remove(id);
    }
    _draft = _draft.copyWith({.lines = std::move(lines)});
}

DiscountResult DiscountSheet::_preview() const {
    // _lines is const, so a copy receives each line's discount from the draft (none where the
    // draft has none) before the calculator runs.
    std::vector<DiscountLineInput> lines = _lines;
    for (DiscountLineInput& line : lines) {
        line.discount = _draft.lines.value(line.productId);
    }
    return DiscountCalculator::compute(lines, _draft.order, _draft.roundOff);
}

// The ticked-lines tab gets its text from _rebuild, because the text shows the count.
QWidget* DiscountSheet::_scopeTabs() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    _wholeOrderTab = _scopeTab(QStringLiteral("wholeOrderTab"));
    _wholeOrderTab->setText(QStringLiteral("整单"));
    _tickedTab = _scopeTab(QStringLiteral("tickedLinesTab"));
    layout->addWidget(_wholeOrderTab, 1);
    layout->addWidget(_tickedTab, 1);
    // Both tabs go through _selectScope, which also resets the tabs' check states, so clicking the
    // chosen tab leaves it checked.
    connect(_wholeOrderTab, &QPushButton::clicked, this, [this] { _selectScope(true); });
    connect(_tickedTab, &QPushButton::clicked, this, [this] { _selectScope(false); });
    return row;
}

// The scopeTab property is what the sheet's style sheet matches for tab styling.
QPushButton* DiscountSheet::_scopeTab(const QString& name) {
    auto* tab = new QPushButton;
    tab->setObjectName(name);
    tab->setProperty("scopeTab", true);
    tab->setCheckable(true);
    tab->setCursor(Qt::PointingHandCursor);
    return tab;
}

// One button per DiscountKind value; "first" is true only for percent, which gets the rounded left
// corners, while the other button gets the right ones and loses its left border.
QWidget* DiscountSheet::_kindSwitch() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const DiscountKind::Value value : DiscountKind::values()) {
        const DiscountKind kind(value);
        auto* option = new QPushButton(kind.label());
        option->setObjectName(QStringLiteral("kindOption"));
        option->setProperty("first", kind == DiscountKind::percent);
        option->setCheckable(true);
        option->setCursor(Qt::PointingHandCursor);
        layout->addWidget(option);
        // A click first toggles the button, but _selectKind then calls _rebuild, which sets both
        // buttons from _kind.
        connect(option, &QPushButton::clicked, this, [this, kind] { _selectKind(kind); });
        (kind == DiscountKind::percent ? _percentButton : _amountButton) = option;
    }
    return row;
}

QWidget* DiscountSheet::_valueRow() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The label's text depends on the kind and is set in _rebuild.
    _fieldLabel = new FieldLabel(QString());
    _fieldLabel->setObjectName(QStringLiteral("discountFieldLabel"));
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("discountValueField"));
    // The validator is parented to the field, so it is deleted along with it.
    _field->setValidator(new DecimalCharsValidator(_field));
    // Hints for on-screen keyboards to offer a number pad and no word suggestions.
    _field->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    _suffix = plainLabel();
    _suffix->setObjectName(QStringLiteral("discountFieldSuffix"));
    _suffix->setStyleSheet(QStringLiteral("color: %1; font-size: 15px; background: transparent;")
                               .arg(AppTheme::css(AppTheme::mutedText)));
    // The unit sits inside the field, at its right end.
    auto* inner = new QHBoxLayout(_field);
    // The 12 px right margin places the unit just inside the field's right edge.
    inner->setContentsMargins(0, 0, 12, 0);
    inner->addStretch(1);
    inner->addWidget(_suffix);
    // The right text margin keeps the typed digits from running under the unit label.
    _field->setTextMargins(0, 0, 28, 0);
    layout->addWidget(_fieldLabel);
    layout->addWidget(_field);
    // Only what the cashier types or pastes: filling the field from the settings must
    // not write them back.
    connect(_field, &QLineEdit::textEdited, this, &DiscountSheet::_applyInput);
    return box;
}

// Both kinds' pills go into one flow layout; _rebuild hides the pills of the kind not being
// edited.
QWidget* DiscountSheet::_presetRow() {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("presetPills"));
    auto* layout = new FlowLayout(row, 8);
    const auto add = [&](const auto& presets, std::vector<QPushButton*>& pills) {
        for (const Preset& preset : presets) {
            auto* button = pill(text16(preset.text), QStringLiteral("presetPill"));
            const QString value = text16(preset.value);
            // _rebuild compares this property with the field's text to decide which pill is
            // checked.
            button->setProperty("presetValue", value);
            layout->addWidget(button);
            pills.push_back(button);
            connect(button, &QPushButton::clicked, this, [this, value] { _choosePreset(value); });
        }
    };
    add(kPercentPresets, _percentPills);
    add(kAmountPresets, _amountPills);
    return row;
}

// Pills follow the order of RoundOffMode::values(), which _rebuild relies on to index them. A
// click sets the rounding in the draft even if the section is later hidden by the ticked-lines
// scope.
QWidget* DiscountSheet::_roundOffRow() {
    _roundOffSection = new QWidget;
    _roundOffSection->setObjectName(QStringLiteral("roundOffSection"));
    auto* layout = new QVBoxLayout(_roundOffSection);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* caption = new FieldLabel(QStringLiteral("抹零"));
    auto* pills = new QWidget;
    auto* pillLayout = new FlowLayout(pills, 8);
    for (const RoundOffMode::Value value : RoundOffMode::values()) {
        const RoundOffMode mode(value);
        auto* button = pill(mode.label(), QStringLiteral("roundOffPill"));
        pillLayout->addWidget(button);
        _roundOffPills.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, mode] {
            _draft = _draft.copyWith({.roundOff = mode});
            _rebuild();
        });
    }
    layout->addWidget(caption);
    layout->addWidget(pills);
    return _roundOffSection;
}

// Only the structure is built here; _rebuild fills the origin, discount and payable labels.
QWidget* DiscountSheet::_previewCard() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("previewCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    const QString muted = QStringLiteral("color: %1; font-size: 14px; background: transparent;")
                              .arg(AppTheme::css(AppTheme::mutedText));
    const QString plain = QStringLiteral("color: %1; font-size: 15px; background: transparent;")
                              .arg(AppTheme::css(AppTheme::text));

    auto* originRow = new QHBoxLayout;
    _originValue = styledLabel(QString(), plain);
    _originValue->setObjectName(QStringLiteral("previewOrigin"));
    originRow->addWidget(styledLabel(QStringLiteral("原价"), muted));
    originRow->addStretch(1);
    originRow->addWidget(_originValue);

    auto* discountRow = new QHBoxLayout;
    _discountCaption = styledLabel(QString(), muted);
    _discountCaption->setObjectName(QStringLiteral("previewDiscountCaption"));
    _discountValue =
        styledLabel(QString(), QStringLiteral("color: %1; font-size: 15px; font-weight: 600;"
                                              " background: transparent;")
                                   .arg(AppTheme::css(AppTheme::error)));
    _discountValue->setObjectName(QStringLiteral("previewDiscount"));
    // The caption takes the spare width, so the discount amount stays at the right edge.
    discountRow->addWidget(_discountCaption, 1);
    discountRow->addWidget(_discountValue, 0, Qt::AlignTop);

    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(AppTheme::css(AppTheme::border)));

    auto* payableRow = new QHBoxLayout;
    _payableValue =
        styledLabel(QString(), QStringLiteral("color: %1; font-size: 26px; font-weight: 700;"
                                              " background: transparent;")
                                   .arg(AppTheme::css(AppTheme::brand)));
    _payableValue->setObjectName(QStringLiteral("previewPayable"));
    payableRow->addWidget(styledLabel(QStringLiteral("实收"),
                                      QStringLiteral("color: %1; font-size: 16px; font-weight: 600;"
                                                     " background: transparent;")
                                          .arg(AppTheme::css(AppTheme::text))));
    payableRow->addStretch(1);
    payableRow->addWidget(_payableValue);

    auto* note = styledLabel(QStringLiteral("各行已按金额占比摊分，与出库、小票口径一致"),
                             QStringLiteral("color: %1; font-size: 12px; background: transparent;")
                                 .arg(AppTheme::css(AppTheme::mutedText)));
    note->setObjectName(QStringLiteral("previewNote"));

    layout->addLayout(originRow);
    layout->addLayout(discountRow);
    layout->addWidget(divider);
    layout->addLayout(payableRow);
    layout->addWidget(note);
    return card;
}

// The ticked-lines scope with nothing ticked falls back to the whole order; the tab is also
// disabled in that case.
void DiscountSheet::_selectScope(bool wholeOrder) {
    if (!wholeOrder && _ticked.empty()) {
        wholeOrder = true;
    }
    _wholeOrder = wholeOrder;
    _syncInputFromDraft();
    _rebuild();
}

// Changing the kind does not change the draft: the field shows a stored value only when its kind
// matches, so an existing discount stays until the cashier types.
void DiscountSheet::_selectKind(DiscountKind kind) {
    _kind = kind;
    _syncInputFromDraft();
    _rebuild();
}

void DiscountSheet::_choosePreset(const QString& value) {
    // The text is set first because _rebuild reads the field to check the pill; setText emits no
    // textEdited, so the value is applied directly.
    _field->setText(value);
    _applyInput(value);
}

void DiscountSheet::_clearAll() {
    // Clears every scope at once, not just the one shown; the scope and kind selections stay as
    // they are.
    _draft = DiscountDraft::empty();
    _syncInputFromDraft();
    _rebuild();
}

void DiscountSheet::_rebuild() {
    // The clear button is enabled only while the draft holds some setting.
    _clearButton->setEnabled(_draft.isNotEmpty());

    _wholeOrderTab->setChecked(_wholeOrder);
    _tickedTab->setChecked(!_wholeOrder);
    // With no ticked lines the tab is disabled; otherwise its text carries the tick count.
    _tickedTab->setEnabled(!_ticked.empty());
    _tickedTab->setText(_ticked.empty() ? QStringLiteral("选中商品（未勾选）")
                                        : QStringLiteral("选中商品 %1 件").arg(_ticked.size()));

    const bool percent = _kind == DiscountKind::percent;
    _percentButton->setChecked(percent);
    _amountButton->setChecked(!percent);
    _fieldLabel->setText(percent ? QStringLiteral("折扣率（88 表示收原价 88%）")
                                 : QStringLiteral("减免金额（元）"));
    _suffix->setText(percent ? QStringLiteral("%") : QStringLiteral("元"));

    // The pill check uses exact text after trimming, so "85" checks the 85 pill while "85.0"
    // checks none.
    const QString typed = _field->text().trimmed();
    for (auto* pills : {&_percentPills, &_amountPills}) {
        // Only the current kind's pills are shown, and only a shown pill can be checked.
        const bool shown = pills == (percent ? &_percentPills : &_amountPills);
        for (QPushButton* button : *pills) {
            button->setVisible(shown);
            button->setChecked(shown && button->property("presetValue").toString() == typed);
        }
    }

    // Rounding applies to the whole order, so it is shown only in that scope.
    _roundOffSection->setVisible(_wholeOrder);
    for (std::size_t i = 0; i < _roundOffPills.size(); ++i) {
        // Index i is the pill made for the i-th mode in _roundOffRow.
        _roundOffPills[i]->setChecked(RoundOffMode::values()[i] == _draft.roundOff);
    }

    const DiscountResult result = _preview();
    _originValue->setText(result.originFee.display());
    QStringList caption{QStringLiteral("优惠")};
    // The caption lists only the parts that are not zero; with only a line discount and rounding,
    // the order part is left out.
    const std::array<std::pair<QString, Money>, 3> parts{{
        {QStringLiteral("单项 "), result.itemDiscountFee},
        {QStringLiteral("整单 "), result.orderDiscountFee},
        {QStringLiteral("抹零 "), result.roundOffFee},
    }};
    for (const auto& [name, fee] : parts) {
        if (fee != Money()) {
            caption << name + fee.reductionDisplay();
        }
    }
    _discountCaption->setText(caption.join(u' '));
    _discountValue->setText(result.discountFee.reductionDisplay());
    _payableValue->setText(result.payableFee.display());
    // The confirm button repeats the payable amount so the cashier sees what confirming commits
    // to.
    _confirm->setText(QStringLiteral("确定 实收 ") + result.payableFee.display());
}

// Returns none without creating a sheet when there is no overlay host for `context`. Otherwise it
// presents the sheet and waits for it to close.
QCoro::Task<std::optional<DiscountDraft>> showDiscountSheet(QWidget* context, DiscountDraft draft,
                                                            std::vector<DiscountLineInput> lines,
                                                            std::vector<qint64> tickedProductIds) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return std::nullopt;
    }
    auto* sheet =
        new DiscountSheet(std::move(draft), std::move(lines), std::move(tickedProductIds));
    const auto result = co_await host->present(sheet, {.kind = OverlayKind::Sheet});
    if (result.has_value()) {
        // The pointer form of any_cast gives null for a result of another type, which also ends as
        // none.
        if (const auto* edited = std::any_cast<DiscountDraft>(&*result)) {
            co_return *edited;
        }
    }
    co_return std::nullopt;
}
