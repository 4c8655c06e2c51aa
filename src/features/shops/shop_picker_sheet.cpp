/*
 * Builds the sheet where the terminal picks another shop or store, and returns the tapped choice
 * through the overlay host. The constructor filters the shops with listedShops. It adds a shop
 * section only when some listed shop is not the current one, and a store section only when there
 * are two or more stores. When neither appears, it shows a note instead. Each row's click finishes
 * the overlay with a ShopPickerChoice, which showShopPickerSheet awaits and unpacks; a dismissal
 * or a missing host gives no choice.
 */
#include "features/shops/shop_picker_sheet.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/sheet_frame.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <any>

namespace {

// Share of the height handed to scrollingSheetHint in sizeHint; past it the content scrolls.
constexpr double kMaxHeightShare = 0.7;
constexpr int kRowHeight = 52;

// Stacks a section title over its rows with no outer margins; adding the rows to the layout
// reparents them into the returned box.
QWidget* section(const QString& title, const QString& subtitle, QList<ShopPickerRow*> rows) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new SectionTitle(title, subtitle));
    for (ShopPickerRow* row : rows) {
        layout->addWidget(row);
    }
    return box;
}

}  // namespace

// Disabled rows cannot be clicked, so a row built with tappable false never emits clicked.
// Selection picks the tinted background, a 2 px brand border instead of a 1 px neutral one, and
// the trailing check mark.
ShopPickerRow::ShopPickerRow(const QString& name, bool selected, bool tappable, QWidget* parent)
    : QPushButton(parent), _selected(selected) {
    setMinimumHeight(kRowHeight);
    setEnabled(tappable);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(name);
    setProperty("selected", selected);
    setStyleSheet(QStringLiteral("ShopPickerRow { background: %1; border: %2px solid %3; "
                                 "border-radius: %4px; }")
                      .arg(AppTheme::css(selected ? AppTheme::brandTint : AppTheme::surface))
                      .arg(selected ? 2 : 1)
                      .arg(AppTheme::css(selected ? AppTheme::brand : AppTheme::border))
                      .arg(AppTheme::buttonRadius));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(10);
    auto* label = plainLabel(name);
    label->setObjectName(QStringLiteral("rowName"));
    // Clicks pass through the label to the button underneath, so tapping the name still counts as
    // a tap on the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("font-size: 15px; color: %1; background: transparent;")
                             .arg(AppTheme::css(tappable ? AppTheme::text : AppTheme::mutedText)));
    // Untappable rows get both the muted colour and 60 % opacity on the name.
    if (!tappable) {
        auto* faint = new QGraphicsOpacityEffect(label);
        faint->setOpacity(0.6);
        label->setGraphicsEffect(faint);
    }
    layout->addWidget(label, 1);
    if (selected) {
        auto* check = plainLabel();
        check->setObjectName(QStringLiteral("rowCheck"));
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        check->setPixmap(
            icons::pixmap(QStringLiteral("check_circle"), 20, AppTheme::color(AppTheme::brand)));
        layout->addWidget(check);
    }
}

// Keeps the input order. For shops A (mall), B and C (no mall) with B current, the result is A, B.
// With no current id, the id comparison is false for every shop, so only mall shops remain.
QList<PosShopOption> ShopPickerSheet::listedShops(const QList<PosShopOption>& shops,
                                                  std::optional<qint64> currentShopId) {
    QList<PosShopOption> listed;
    for (const PosShopOption& shop : shops) {
        if (shop.hasMall() || shop.id == currentShopId) {
            listed << shop;
        }
    }
    return listed;
}

ShopPickerSheet::ShopPickerSheet(const QList<PosShopOption>& shops,
                                 std::optional<qint64> currentShopId,
                                 const PosSubShopOptions& stores, QWidget* parent)
    : QWidget(parent), _scroll(new QScrollArea(this)) {
    setObjectName(QStringLiteral("shopPickerSheet"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QWidget#shopPickerContent { background: transparent; border: none; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(_scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("shopPickerContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 24);
    layout->setSpacing(22);

    const QList<PosShopOption> listed = listedShops(shops, currentShopId);
    // False when the current shop is the only listed one, for example when it is the sole mall
    // shop; the shop section is then left out.
    const bool otherShop = std::any_of(listed.begin(), listed.end(), [&](const auto& shop) {
        return shop.id != currentShopId;
    });
    if (otherShop) {
        for (const PosShopOption& shop : listed) {
            const bool current = shop.id == currentShopId;
            // The current shop is marked and disabled; every other listed shop can be tapped.
            auto* row = new ShopPickerRow(shop.name, current, !current);
            row->setObjectName(QStringLiteral("shopRow_%1").arg(shop.id));
            // The shop is captured by value, so the choice carries its data after the fetched list
            // is gone.
            connect(row, &QPushButton::clicked, this,
                    [this, shop] { OverlayHost::finish(this, ShopPickerChoice(ShopPick{shop})); });
            _shopRows << row;
        }
        _shopSection = section(QStringLiteral("切换店铺"),
                               QStringLiteral("商品、会员与订单都会换成所选店铺的"), _shopRows);
        _shopSection->setObjectName(QStringLiteral("shopSection"));
        layout->addWidget(_shopSection);
    }

    // A single store leaves nothing to switch to, so the store section needs two or more.
    if (stores.list.size() >= 2) {
        for (const PosSubShop& store : stores.list) {
            // Unlike shop rows, every store row is tappable, the current one included.
            auto* row = new ShopPickerRow(store.name, store.id == stores.currentSubShopId, true);
            row->setObjectName(QStringLiteral("storeRow_%1").arg(store.id));
            connect(row, &QPushButton::clicked, this, [this, store] {
                OverlayHost::finish(this, ShopPickerChoice(SubShopPick{store.id, store.name}));
            });
            _storeRows << row;
        }
        _storeSection = section(QStringLiteral("切换收银门店"),
                                QStringLiteral("结账、出库与挂单都会按所选门店归属"), _storeRows);
        _storeSection->setObjectName(QStringLiteral("storeSection"));
        layout->addWidget(_storeSection);
    }

    // Reached when there is nothing to choose, so the sheet still says why it is empty.
    if (!_shopSection && !_storeSection) {
        auto* note = plainLabel(
            QStringLiteral("本账号只有一个店铺，且该店铺只有一个门店，无需切换。"));
        note->setObjectName(QStringLiteral("shopPickerNote"));
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;")
                                .arg(AppTheme::css(AppTheme::mutedText)));
        _note = note;
        layout->addWidget(note);
    }
    layout->addStretch(1);
    _scroll->setWidget(content);
}

QSize ShopPickerSheet::sizeHint() const {
    return scrollingSheetHint(this, _scroll->widget(), kMaxHeightShare);
}

// Parameters are taken by value so they stay valid across the suspension in present.
QCoro::Task<std::optional<ShopPickerChoice>> showShopPickerSheet(
    QWidget* context, QList<PosShopOption> shops, std::optional<qint64> currentShopId,
    PosSubShopOptions stores) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        co_return std::nullopt;
    }
    OverlayOptions options;
    options.kind = OverlayKind::Sheet;
    const std::optional<std::any> result =
        co_await host->present(new ShopPickerSheet(shops, currentShopId, stores), options);
    if (!result) {
        co_return std::nullopt;
    }
    // Row clicks finish the overlay with a ShopPickerChoice, which is what this cast expects; any
    // other type in the result would make std::any_cast throw.
    co_return std::any_cast<ShopPickerChoice>(*result);
}
