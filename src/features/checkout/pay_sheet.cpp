/*
 * Offers the cashier a choice of how to collect an order that still needs paying, as a bottom
 * sheet. PayActionSheet lays out the amount, the trade number, two large choice cards, an optional
 * manual-booking button and a "not now" button. Each of these ends the overlay with a PayAction as
 * its result. showPayActionSheet presents the sheet through the context's OverlayHost, awaits the
 * result and unwraps the PayAction from the std::any. It returns nullopt when there is no host,
 * when the sheet ends without a result, or when the result holds some other type.
 */
#include "features/checkout/pay_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A card is a QPushButton with its own layout of icon, title and a small line of text. The button
// has no text of its own, so the title is set as its accessible name.
QPushButton* choiceCard(const QString& icon, const QString& title, const QString& line,
                        const QString& name) {
    auto* card = new QPushButton;
    card->setObjectName(name);
    card->setCursor(Qt::PointingHandCursor);
    // With no focus policy, clicking a card leaves no focus frame and takes no keyboard focus.
    card->setFocusPolicy(Qt::NoFocus);
    card->setMinimumHeight(118);
    card->setAccessibleName(title);
    card->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid %1;"
                                       " border-radius: 14px; }"
                                       "QPushButton:hover { border-color: %2; }")
                            .arg(AppTheme::css(AppTheme::border), AppTheme::css(AppTheme::brand)));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 14, 12, 14);
    layout->setSpacing(6);
    auto* symbol = plainLabel();
    symbol->setPixmap(icons::pixmap(icon, 32, AppTheme::color(AppTheme::brand)));
    auto* heading = plainLabel(title);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: %1;")
                               .arg(AppTheme::css(AppTheme::text)));
    auto* under = plainLabel(line);
    under->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    // The labels ignore mouse events so that a click anywhere on the card reaches the button
    // underneath and fires clicked.
    for (QLabel* label : {symbol, heading, under}) {
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    return card;
}

}  // namespace

// Built parentless; showPayActionSheet hands it to the host. Rows from top to bottom: grab handle,
// amount block, cards, then the optional manual button and the cancel button.
PayActionSheet::PayActionSheet(const QString& amount, const QString& tradeNo,
                               bool manualPayEnabled, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("payActionSheet"));
    // A plain QWidget subclass paints a style-sheet background only with this attribute, so
    // without it the #payActionSheet rule would not show.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#payActionSheet { background: %1; }")
                      .arg(AppTheme::css(AppTheme::pageBackground)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 16);
    layout->setSpacing(6);

    // A 40×4 rounded bar, centred, drawn in the field border colour.
    auto* handle = new QWidget;
    handle->setFixedSize(40, 4);
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                              .arg(AppTheme::css(AppTheme::fieldBorder)));
    layout->addWidget(handle, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    // The amount arrives already formatted and gets only the currency sign here; for example,
    // "12.50" shows as ¥12.50.
    auto* figure = plainLabel(QStringLiteral("¥%1").arg(amount));
    figure->setObjectName(QStringLiteral("payAmount"));
    figure->setStyleSheet(QStringLiteral("font-size: 40px; font-weight: 800; color: %1;")
                              .arg(AppTheme::css(AppTheme::brandDark)));
    auto* waiting = plainLabel(QStringLiteral("待收款"));
    waiting->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: %1;")
                               .arg(AppTheme::css(AppTheme::text)));
    auto* number = plainLabel(QStringLiteral("单号 %1").arg(tradeNo));
    number->setObjectName(QStringLiteral("payTradeNo"));
    number->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    for (QLabel* label : {figure, waiting, number}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addSpacing(10);

    // Every button ends the overlay through this one lambda, so the result is always a PayAction.
    // The any_cast in showPayActionSheet depends on that exact type.
    auto choose = [this](PayAction action) { OverlayHost::finish(this, action); };
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    QPushButton* qr = choiceCard(QStringLiteral("qr_code"), QStringLiteral("顾客扫码"),
                                 QStringLiteral("顾客扫屏幕上的码"), QStringLiteral("payActionQr"));
    QPushButton* scan = choiceCard(QStringLiteral("scanner"), QStringLiteral("扫顾客码"),
                                   QStringLiteral("扫顾客的付款码"), QStringLiteral("payActionScan"));
    connect(qr, &QPushButton::clicked, this, [choose] { choose(PayAction::qr); });
    connect(scan, &QPushButton::clicked, this, [choose] { choose(PayAction::scan); });
    // Equal stretch factors give the two cards equal widths.
    cards->addWidget(qr, 1);
    cards->addWidget(scan, 1);
    layout->addLayout(cards);

    // The manual-booking button exists only when the caller enables it, so PayAction::manual
    // cannot come back otherwise.
    if (manualPayEnabled) {
        auto* manual = new QPushButton(QStringLiteral("顾客已付款，直接记账"));
        manual->setObjectName(QStringLiteral("payActionManual"));
        manual->setProperty("role", QStringLiteral("secondary"));
        manual->setCursor(Qt::PointingHandCursor);
        manual->setIcon(icons::icon(QStringLiteral("note"), AppTheme::color(AppTheme::brand), 18));
        connect(manual, &QPushButton::clicked, this, [choose] { choose(PayAction::manual); });
        layout->addSpacing(4);
        layout->addWidget(manual);
    }
    auto* later = new QPushButton(QStringLiteral("暂不收款"));
    later->setObjectName(QStringLiteral("payActionCancel"));
    later->setProperty("role", QStringLiteral("text"));
    later->setCursor(Qt::PointingHandCursor);
    // Choosing "not now" returns PayAction::cancel. A sheet closed without a result gives nullopt
    // instead, so callers can tell the two apart.
    connect(later, &QPushButton::clicked, this, [choose] { choose(PayAction::cancel); });
    layout->addWidget(later, 0, Qt::AlignHCenter);
}

QCoro::Task<std::optional<PayAction>> showPayActionSheet(QWidget* context, QString amount,
                                                         QString tradeNo, bool manualPayEnabled) {
    // With no host, the sheet is never built.
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return std::nullopt;
    }
    auto* sheet = new PayActionSheet(amount, tradeNo, manualPayEnabled);
    // Only the kind is set here; every other overlay option keeps its default.
    const std::optional<std::any> result = co_await host->present(sheet, {OverlayKind::Sheet});
    if (result) {
        // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a
        // foreign result falls through to nullopt.
        if (const auto* action = std::any_cast<PayAction>(&*result)) {
            co_return *action;
        }
    }
    co_return std::nullopt;
}
