/*
 * Builds the gift-card redemption sheet, which is the shared redemption sheet with gift-card
 * texts, driven by a session that looks codes up, checks them again and writes them off. Lookups
 * go from the sheet to the session. The session's found card comes back through makeCard as a
 * widget showing number, status, validity, items and buttons. The card's buttons signal the sheet,
 * which confirms a write-off in a dialog before asking the session to carry it out.
 */
#include "features/redemption/gift_card_sheet.h"

#include "core/theme/app_theme.h"
#include "features/common/confirm_dialog.h"
#include "features/common/sheet_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// True only for a value that is set and not empty; a set but empty string counts as absent.
bool present(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

}  // namespace

// --- the card ------------------------------------------------------------------------------

GiftCardCard::GiftCardCard(const GiftCard& card, bool busy, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("giftCardCard"));
    setAttribute(Qt::WA_StyledBackground);
    setProperty("used", card.used());
    setStyleSheet(QStringLiteral("QWidget#giftCardCard { background: white; border: 1px solid "
                                 "%1; border-radius: 12px; }")
                      .arg(AppTheme::css(card.used() ? AppTheme::success : AppTheme::border)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* number = sheetLabel(card.cardNo, 16, AppTheme::text, true);
    number->setObjectName(QStringLiteral("giftCardNo"));
    number->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(number);
    auto* status =
        sheetLabel(card.statusZh, 13, card.used() ? AppTheme::success : AppTheme::mutedText);
    status->setObjectName(QStringLiteral("giftCardStatus"));
    top->addWidget(status);
    top->addStretch(1);
    // Only unused cards get a write-off button. It is disabled while the card is not usable or the
    // session is busy.
    if (!card.used()) {
        _writeOff =
            redemptionButton(QStringLiteral("核销"), "primary", QStringLiteral("giftCardWriteOff"));
        _writeOff->setEnabled(card.usable() && !busy);
        connect(_writeOff, &QPushButton::clicked, this, &GiftCardCard::writeOffRequested);
        top->addWidget(_writeOff);
    }
    layout->addLayout(top);

    QStringList parts;
    if (present(card.templateName)) {
        parts << *card.templateName;
    }
    if (card.beginAt && card.endAt) {
        parts << QStringLiteral("有效期 %1 ~ %2").arg(*card.beginAt, *card.endAt);
    }
    if (card.usedAt) {
        parts << QStringLiteral("核销于 %1").arg(*card.usedAt);
    }
    // The validity part appears only when both ends are known. For example, a template name and a
    // use time give "name · 核销于 time"; with no parts at all the detail label is not added.
    _detail = parts.join(QStringLiteral(" · "));
    if (!_detail.isEmpty()) {
        auto* detail = sheetLabel(_detail, 13, AppTheme::mutedText);
        detail->setObjectName(QStringLiteral("giftCardDetail"));
        detail->setWordWrap(true);
        layout->addWidget(detail);
    }

    // The generated order number shows only for a used card whose number is set and not empty, as
    // plain selectable text.
    if (card.used() && present(card.orderNumber)) {
        auto* order = sheetLabel(QStringLiteral("已生成订单 %1").arg(*card.orderNumber), 13,
                                 AppTheme::success, true);
        order->setObjectName(QStringLiteral("giftCardOrderNumber"));
        order->setTextFormat(Qt::PlainText);
        order->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(order);
    }

    auto* heading = sheetLabel(QStringLiteral("可兑换物料"), 14, AppTheme::text, true);
    layout->addSpacing(4);
    layout->addWidget(heading);
    // The heading always shows, and an empty item list gets a notice instead of no rows.
    if (card.items.isEmpty()) {
        auto* none = sheetLabel(QStringLiteral("（该卡未绑定物料）"), 13, AppTheme::mutedText);
        none->setObjectName(QStringLiteral("giftCardNoItems"));
        layout->addWidget(none);
    }
    for (const GiftCardItem& item : card.items) {
        layout->addWidget(redemptionRow(item.materialName, QStringLiteral("×%1").arg(item.quantity),
                                        AppTheme::text));
    }
    if (card.used()) {
        _again = redemptionButton(QStringLiteral("再核销一张"), "secondary",
                                  QStringLiteral("giftCardAgain"));
        connect(_again, &QPushButton::clicked, this, &GiftCardCard::againRequested);
        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        actions->addWidget(_again);
        layout->addLayout(actions);
    }
}

QStringList GiftCardCard::texts() const {
    return labelTexts(this);
}

// --- the sheet -----------------------------------------------------------------------------

namespace {

RedemptionSheetLook giftCardLook() {
    return RedemptionSheetLook{
        QStringLiteral("giftCard"),   QStringLiteral("giftCard"),
        QStringLiteral("礼品卡核销"), QStringLiteral("卡号（可扫码枪录入）"),
        QStringLiteral("卡号"),       QStringLiteral("扫礼品卡"),
    };
}

}  // namespace

GiftCardSheet::GiftCardSheet(ApiClient& api, RedemptionSheetOptions options, QWidget* parent)
    : RedemptionSheet(api, giftCardLook(), std::move(options), parent),
      _session(new GiftCardSession(api, this)) {
    // The session is created as a child of the sheet and is then handed to the shared sheet
    // through bind.
    bind(_session);
}

GiftCardCard* GiftCardSheet::cardWidget() const {
    return qobject_cast<GiftCardCard*>(shownCard());
}

QCoro::Task<> GiftCardSheet::lookUpCode(const QString& code) {
    // A code typed or scanned into the entry goes in the second field, and the first is left
    // empty.
    const RedemptionCode asked{QString(), code};
    co_await _session->lookUp(asked);
}

QCoro::Task<> GiftCardSheet::checkAgain() {
    co_await _session->checkAgain();
}

QCoro::Task<> GiftCardSheet::writeOff() {
    const std::optional<RedemptionCode> intent = _session->foundIntent();
    // A write-off needs an open form, a found intent and a card that is still usable; otherwise
    // nothing happens.
    if (!formOpen() || !intent || !_session->found()->usable()) {
        co_return;
    }
    const Liveness alive(this);
    // The card is copied before the dialog, so the message shows the card as it was when asked.
    const GiftCard card = *_session->found();
    QCoro::Task<bool> asking = showConfirmDialog(
        this, QStringLiteral("确认核销礼品卡"),
        QStringLiteral("卡号 %1（%2）核销后不能再使用。").arg(card.cardNo, card.displayName()),
        QStringLiteral("确认核销"));
    const bool confirmed = co_await std::move(asking);
    // If the sheet was destroyed while the dialog was open, nothing more is touched.
    if (!alive) {
        co_return;
    }
    // Focus returns to the code entry whether or not the operator confirmed.
    codeEntry()->refocus();
    if (!confirmed) {
        co_return;
    }
    // The session writes off only the card confirmed, and only once.
    const RedemptionCode confirmedIntent = *intent;
    co_await _session->writeOff(confirmedIntent);
}

QWidget* GiftCardSheet::makeCard() {
    // There is no card widget until the session has found a card; the busy flag decides whether
    // its write-off button is enabled.
    if (!_session->found()) {
        return nullptr;
    }
    auto* card = new GiftCardCard(*_session->found(), _session->busy());
    connect(card, &GiftCardCard::writeOffRequested, this, [this] { writeOff(); });
    connect(card, &GiftCardCard::againRequested, this, [this] { again(); });
    return card;
}

bool GiftCardSheet::showsResult() const {
    return _session->done().has_value();
}

QCoro::Task<> showGiftCardSheet(QWidget* context, ApiClient& api, RedemptionSheetOptions options) {
    // The factory captures the API client by reference and the options by copy, so the client must
    // outlive the sheet it builds.
    return presentSheet(context, [&api, options] { return new GiftCardSheet(api, options); });
}
