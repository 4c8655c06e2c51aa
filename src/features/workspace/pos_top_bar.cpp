/*
 * Draws the workspace's top strip: a caption button naming the shop and store, a two-line clock,
 * and an operator button that opens the function menu. _syncProfile and _syncStore fill the labels
 * from the session and store-list providers and rerun on their changed signals. The clock is a
 * single-shot timer that _tick rearms with a fresh delay, only while the bar is visible. Menu
 * choices pass through choose, which checks permissions, handles refresh, sign-out and the shop
 * picker itself, and forwards other keys as menuEntryChosen.
 */
#include "features/workspace/pos_top_bar.h"

#include "core/permission/permission_gate.h"
#include "features/workspace/function_menu.h"
#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "core/theme/plain_text.h"
#include "features/common/confirm_dialog.h"
#include "features/common/permission_check.h"
#include "state/app_scope.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"
#include "state/pos_shop_provider.h"
#include "state/session_notifier.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionMenuItem>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kBarHeight = 56;

// A flat tappable block holding its own labels; shows a light wash under the pointer.
class TapArea : public QAbstractButton {
public:
    // WA_Hover makes Qt repaint on pointer enter and leave, which the hover wash in paintEvent
    // depends on.
    explicit TapArea(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

    // The button has no content of its own, so its preferred size is that of the layout holding
    // its labels; without a layout it reports an invalid size.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !isDown()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, isDown() ? 48 : 28));
        // The wash is inset 6 px at top and bottom, so in the 56 px bar it stands 44 px high with
        // 10 px corners; pressed it uses alpha 48, hovered 28.
        painter.drawRoundedRect(rect().adjusted(0, 6, 0, -6), 10, 10);
    }
};

// Draws entries whose permission is lacking in grey at reduced opacity while keeping
// them selectable, which a disabled action would not be.
class FunctionMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenu::initStyleOption(option, action);
        // Only actions that _refreshLocks marked locked are recoloured. The action stays enabled,
        // so triggering it still reaches choose, whose permission check decides what happens.
        if (action && action->property("locked").toBool()) {
            QColor grey = AppTheme::color(AppTheme::mutedText);
            grey.setAlpha(120);
            // HighlightedText is overridden too, so a locked row stays grey when selected instead
            // of taking the brand colour _buildMenu gives highlighted text.
            for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText,
                              QPalette::HighlightedText}) {
                option->palette.setColor(role, grey);
            }
        }
    }
};

QLabel* whiteLabel(const QString& objectName, const QString& style) {
    auto* label = plainLabel();
    label->setObjectName(objectName);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent; ") + style);
    // Mouse-transparent, so presses on the text fall through to the TapArea behind it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// The default clock reads the system time; setClock can replace it and fix the tick interval.
PosTopBar::PosTopBar(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _clock([] { return QDateTime::currentDateTime(); }) {
    setObjectName(QStringLiteral("posTopBar"));
    setFixedHeight(kBarHeight);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#posTopBar { background: %1; }")
                      .arg(AppTheme::css(AppTheme::brand)));

    // Caption area: tile, caption over store label, arrow.
    _captionButton = new TapArea;
    _captionButton->setObjectName(QStringLiteral("shopCaptionButton"));
    auto* tile = plainLabel();
    tile->setFixedSize(34, 34);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(icons::pixmap(QStringLiteral("shop"), 20, Qt::white));
    tile->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 40); border-radius: 9px;"));
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    _caption = whiteLabel(QStringLiteral("shopCaption"), QStringLiteral("font-size: 15px; "
                                                                        "font-weight: 600;"));
    _storeLabel = whiteLabel(QStringLiteral("storeLabel"),
                             QStringLiteral("font-size: 12px; color: rgba(255, 255, 255, 166);"));
    auto* arrow = plainLabel();
    arrow->setPixmap(icons::pixmap(QStringLiteral("chevron_down"), 16, Qt::white));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* captionLines = new QVBoxLayout;
    captionLines->setContentsMargins(0, 0, 0, 0);
    captionLines->setSpacing(1);
    captionLines->addStretch(1);
    captionLines->addWidget(_caption);
    captionLines->addWidget(_storeLabel);
    captionLines->addStretch(1);
    auto* captionLayout = new QHBoxLayout(_captionButton);
    captionLayout->setContentsMargins(4, 0, 8, 0);
    captionLayout->setSpacing(10);
    captionLayout->addWidget(tile);
    captionLayout->addLayout(captionLines);
    captionLayout->addWidget(arrow);

    // Clock, right-aligned in two lines.
    _time = whiteLabel(QStringLiteral("clockTime"),
                       QStringLiteral("font-size: 17px; font-weight: 600;"));
    _date = whiteLabel(QStringLiteral("clockDate"),
                       QStringLiteral("font-size: 12px; color: rgba(255, 255, 255, 166);"));
    _time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* clock = new QVBoxLayout;
    clock->setContentsMargins(0, 0, 0, 0);
    clock->setSpacing(0);
    clock->addStretch(1);
    clock->addWidget(_time);
    clock->addWidget(_date);
    clock->addStretch(1);

    auto* divider = new QWidget;
    divider->setFixedSize(1, 24);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 64);"));

    // Operator button: badge and name.
    _operatorButton = new TapArea;
    _operatorButton->setObjectName(QStringLiteral("operatorButton"));
    _operatorButton->setToolTip(QStringLiteral("操作员"));
    _badge = plainLabel();
    _badge->setObjectName(QStringLiteral("operatorBadge"));
    _badge->setFixedSize(30, 30);
    _badge->setAlignment(Qt::AlignCenter);
    _badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    _badge->setStyleSheet(QStringLiteral("background: white; color: %1; border-radius: 15px; "
                                         "font-size: 14px; font-weight: 600;")
                              .arg(AppTheme::css(AppTheme::brand)));
    _operatorName = whiteLabel(QStringLiteral("operatorName"), QStringLiteral("font-size: 14px;"));
    auto* operatorLayout = new QHBoxLayout(_operatorButton);
    operatorLayout->setContentsMargins(8, 0, 8, 0);
    operatorLayout->setSpacing(8);
    operatorLayout->addWidget(_badge);
    operatorLayout->addWidget(_operatorName);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(14);
    layout->addWidget(_captionButton);
    layout->addStretch(1);
    layout->addLayout(clock);
    layout->addWidget(divider);
    layout->addWidget(_operatorButton);

    _timer = new QTimer(this);
    _timer->setObjectName(QStringLiteral("clockTimer"));
    // Single-shot: each _tick computes the delay to the next one and restarts the timer, rather
    // than firing at a fixed period.
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &PosTopBar::_tick);

    _buildMenu();

    connect(_captionButton, &QAbstractButton::clicked, this, [this] {
        // A store list that failed stays failed until asked again; the tap on its label asks.
        if (_scope.posShopsProvider().state().hasError()) {
            _scope.posShopsProvider().invalidate();
        }
        // The store-list retry above runs whether or not this check passes; only opening the
        // picker depends on it.
        if (_can(QStringLiteral("mall_order.update"))) {
            emit shopPickerRequested();
        }
    });
    connect(_operatorButton, &QAbstractButton::clicked, this, &PosTopBar::_openMenu);
    connect(&_scope.sessionProvider(), &StateNotifierBase::changed, this, &PosTopBar::_syncProfile);
    connect(&_scope.posShopsProvider(), &AsyncHolderBase::changed, this, &PosTopBar::_syncStore);

    // The store list is ensured before _syncStore so the label reflects whatever state ensure
    // leaves. While the bar is not yet visible, _tick only fills the clock texts; showEvent starts
    // the timer.
    _syncProfile();
    _scope.posShopsProvider().ensure();
    _syncStore();
    _tick();
}

// Replaces the time source and fixes the interval, then ticks at once so the texts and the timer
// follow the new clock.
void PosTopBar::setClock(Clock clock, std::chrono::milliseconds interval) {
    _clock = std::move(clock);
    _interval = interval;
    _tick();
}

const QStringList& PosTopBar::menuKeys() {
    static const QStringList keys = [] {
        QStringList out;
        for (const FeatureEntry& entry : functionMenuEntries()) {
            out << entry.key;
        }
        return out;
    }();
    return keys;
}

QString PosTopBar::menuLabel(const QString& key) {
    const FeatureEntry* entry = findFunctionMenuEntry(key);
    return entry ? entry->label : QString();
}

QString PosTopBar::menuPermission(const QString& key) {
    const FeatureEntry* entry = findFunctionMenuEntry(key);
    return entry ? entry->permission : QString();
}

QString PosTopBar::captionText() const {
    return _caption->text();
}

QString PosTopBar::storeLabelText() const {
    return _storeLabel->text();
}

QString PosTopBar::timeText() const {
    return _time->text();
}

QString PosTopBar::dateText() const {
    return _date->text();
}

QString PosTopBar::badgeText() const {
    return _badge->text();
}

QString PosTopBar::operatorName() const {
    return _operatorName->text();
}

// Zero-padded hour and minute: 9:05 gives "09:05", 23:59 gives "23:59".
QString PosTopBar::timeTextFor(const QDateTime& now) {
    const QTime time = now.time();
    return QStringLiteral("%1:%2")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString PosTopBar::dateTextFor(const QDate& date) {
    static const char* const weekdays[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
    const int weekday = date.dayOfWeek();  // 1 = Monday
    // dayOfWeek is 1 to 7 for a valid date. Anything else, such as 0 for an invalid date, leaves
    // the weekday name empty.
    const QString name =
        weekday >= 1 && weekday <= 7 ? QString::fromUtf8(weekdays[weekday - 1]) : QString();
    // Month and day are unpadded: a Friday on 7 March gives "3月7日 周五".
    return QStringLiteral("%1月%2日 %3").arg(date.month()).arg(date.day()).arg(name);
}

QString PosTopBar::badgeFor(const QString& displayName) {
    if (displayName.isEmpty()) {
        return QStringLiteral("员");
    }
    // A whole grapheme: an emoji sequence or a letter with its marks stays together.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, displayName);
    const qsizetype end = finder.toNextBoundary();
    // For "张三" the first boundary is at 1 and the badge is "张". A non-positive result, as
    // toNextBoundary gives when it finds no boundary, keeps the whole name.
    return end > 0 ? displayName.left(end) : displayName;
}

// Entries without a permission code are never locked. This asks adminCan directly, while choose
// goes through _can and checkPermission.
bool PosTopBar::isEntryLocked(const QString& key) const {
    const QString code = menuPermission(key);
    return !code.isEmpty() && !adminCan(_scope.sessionProvider().value().admin, code);
}

bool PosTopBar::clockRunning() const {
    return _timer->isActive();
}

// The permission is checked again when the entry is chosen, since locked entries stay clickable.
// Any known key other than the three handled here is forwarded; an unknown key does nothing.
void PosTopBar::choose(const QString& key) {
    const QString code = menuPermission(key);
    if (!code.isEmpty() && !_can(code)) {
        return;
    }
    if (key == QLatin1String("logout")) {
        _logout();
    } else if (key == QLatin1String("refresh")) {
        _scope.catalogProvider().invalidate();
    } else if (key == QLatin1String("shop")) {
        emit shopPickerRequested();
    } else if (findFunctionMenuEntry(key)) {
        emit menuEntryChosen(key);
    }
}

QCoro::Task<> PosTopBar::_logout() {
    // The bar may be destroyed while the confirm dialog is open; the guard keeps the coroutine
    // from touching it afterwards.
    QPointer<PosTopBar> self(this);
    const bool confirmed = co_await showConfirmDialog(this, QStringLiteral("退出登录"),
                                                      QStringLiteral("确认退出当前收银账号？"),
                                                      QStringLiteral("退出"));
    if (!self || !confirmed) {
        co_return;
    }
    // The sign-in page replaces the workspace during the sign-out, this bar with it:
    // nothing of the bar is touched after the await.
    AppScope& scope = _scope;
    // The cart is emptied before the sign-out starts, so it ends up empty even if logout throws.
    scope.cartNotifier().reset();
    try {
        co_await scope.sessionNotifier().logout();
    } catch (const std::exception&) {
        // Only the local store can fail here; the session is cleared in memory anyway.
    }
}

void PosTopBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Ticking on show refreshes texts that went stale while hidden, and rearms the timer now that
    // isVisible holds.
    _tick();
}

void PosTopBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();
}

bool PosTopBar::_can(const QString& code) {
    return checkPermission(this, _scope, code);
}

void PosTopBar::_buildMenu() {
    _menu = new FunctionMenu(this);
    _menu->setObjectName(QStringLiteral("functionMenu"));
    _menu->setAttribute(Qt::WA_TranslucentBackground);
    // Frameless, shadowless and translucent, the menu window shows only the rounded white panel
    // the style sheet draws.
    _menu->setWindowFlag(Qt::FramelessWindowHint);
    _menu->setWindowFlag(Qt::NoDropShadowWindowHint);
    QPalette palette = _menu->palette();
    for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText}) {
        palette.setColor(role, AppTheme::color(AppTheme::text));
    }
    palette.setColor(QPalette::HighlightedText, AppTheme::color(AppTheme::brand));
    _menu->setPalette(palette);
    _menu->setStyleSheet(
        QStringLiteral("QMenu { background: white; border: 1px solid %1; border-radius: "
                       "12px; padding: 6px; font-size: 14px; }"
                       "QMenu::item { padding: 9px 28px 9px 10px; border-radius: 8px; }"
                       "QMenu::item:selected { background: %2; }"
                       "QMenu::icon { padding-left: 10px; }"
                       "QMenu::separator { height: 1px; background: %1; margin: 5px 8px; }")
            .arg(AppTheme::css(AppTheme::border), AppTheme::css(0xfff0fdfa)));

    // Each action carries its key as data and in its object name ("menu_refresh" for refresh).
    // _actions maps the key back to the action for _refreshLocks.
    for (const FeatureEntry& entry : functionMenuEntries()) {
        const QString key = entry.key;
        QAction* action = _menu->addAction(entry.label);
        action->setObjectName(QStringLiteral("menu_") + key);
        action->setData(key);
        _actions.insert(key, action);
        // Triggering goes through choose, so the permission check runs at click time, not when the
        // menu is built.
        connect(action, &QAction::triggered, this, [this, key] { choose(key); });
        if (entry.dividerAfter) {
            _menu->addSeparator();
        }
    }
    // Locks are recomputed each time the menu opens, and once now so the actions carry their lock
    // state before the menu is ever shown.
    connect(_menu, &QMenu::aboutToShow, this, &PosTopBar::_refreshLocks);
    _refreshLocks();
}

void PosTopBar::_refreshLocks() {
    const QIcon open =
        icons::icon(QStringLiteral("shield"), AppTheme::color(AppTheme::mutedText), 16);
    QColor faint = AppTheme::color(AppTheme::mutedText);
    faint.setAlpha(110);
    const QIcon locked = icons::icon(QStringLiteral("lock"), faint, 16);
    for (const FeatureEntry& entry : functionMenuEntries()) {
        if (entry.permission.isEmpty()) {
            continue;
        }
        const QString key = entry.key;
        // Allowed entries get a muted shield icon. Entries lacking the right get a fainter lock
        // (alpha 110) and the locked property FunctionMenu reads when drawing.
        const bool isLocked = isEntryLocked(key);
        QAction* action = _actions.value(key);
        action->setProperty("locked", isLocked);
        action->setIcon(isLocked ? locked : open);
    }
}

void PosTopBar::_openMenu() {
    // x is the button width minus the menu width, which lines up the two right edges. A 120 px
    // button and a 200 px menu give x = -80, so the menu hangs below the button and to its left.
    _menu->popup(_operatorButton->mapToGlobal(
        QPoint(_operatorButton->width() - _menu->sizeHint().width(), _operatorButton->height())));
}

void PosTopBar::_syncProfile() {
    const auto& admin = _scope.sessionProvider().value().admin;
    const QString shop = admin ? admin->currentShopName : QString();
    // With no admin, or no shop name, the caption falls back to the fixed title.
    _caption->setText(shop.isEmpty() ? QStringLiteral("Brisel商城收银台") : shop);
    const QString name = admin ? admin->displayName() : QString();
    _operatorName->setText(name);
    _badge->setText(badgeFor(name));
    _operatorButton->setAccessibleName(name.isEmpty() ? QStringLiteral("操作员") : name);
    // The caption's accessible name joins caption and store label; _syncStore rebuilds it too,
    // since either half can change alone.
    _captionButton->setAccessibleName(_caption->text() + QLatin1Char(' ') + _storeLabel->text());
    // Permissions depend on the signed-in admin, so the menu's lock marks are refreshed along with
    // the profile.
    _refreshLocks();
}

void PosTopBar::_syncStore() {
    const auto& state = _scope.posShopsProvider().state();
    QString label;
    // Four states, tested in order: no value yet, no store chosen, a chosen store found in the
    // list, and a chosen id the list no longer holds.
    if (!state.hasValue()) {
        label = QStringLiteral("收银门店加载中…");
    } else if (!state.value()->currentSubShopId) {
        label = QStringLiteral("未选门店 · 点此切换");
    } else if (const PosSubShop* store = state.value()->current()) {
        label = QStringLiteral("收银门店：%1").arg(store->name);
    } else {
        label = QStringLiteral("收银门店已失效 · 点此重选");
    }
    _storeLabel->setText(label);
    _captionButton->setAccessibleName(_caption->text() + QLatin1Char(' ') + label);
}

void PosTopBar::_tick() {
    // The reading is kept in _now so that _nextTickIn measures from the same instant the texts
    // show.
    _now = _clock();
    // Unchanged texts do not repaint; only the clock's own labels are touched.
    _time->setText(timeTextFor(_now));
    _date->setText(dateTextFor(_now.date()));
    if (isVisible()) {
        _timer->start(_nextTickIn());
    }
}

std::chrono::milliseconds PosTopBar::_nextTickIn() const {
    if (_interval) {
        return *_interval;
    }
    // The texts change once a minute: an idle counter wakes just after the next one begins,
    // not every second.
    return untilNextMinute(_now.time());
}

std::chrono::milliseconds PosTopBar::untilNextMinute(const QTime& time) {
    // At 12:34:56.300 this gives 60000 - 56300 + 20 = 3720 ms, firing at 12:35:00.020. The 20 ms
    // margin puts the next reading past the minute boundary. At exactly :00.000 it waits 60020 ms.
    return std::chrono::milliseconds(60'000 - (time.second() * 1000 + time.msec()) + 20);
}
