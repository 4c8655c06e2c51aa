/*
 * Drives a frameless, full-screen second window that faces the customer and shows one of four
 * pages: idle (shop, welcome, clock), the cart with its totals, collection (an amount and
 * sometimes a QR picture), and thanks after a payment. The cart, collection and session notifiers
 * feed it. _scheduleSync merges changes into one _sync on the next turn of the event loop. _sync
 * picks a page by collection stage first, then by cart contents, then by a pending thanks. Every
 * label made by _label records its design size so _applyScale can rescale it on resize, while the
 * two amount labels shrink to fit their width.
 */
#include "features/customer_display/customer_display.h"

#include "core/theme/app_theme.h"
#include "core/theme/icons.h"
#include "data/qr_picture.h"
#include "state/app_scope.h"
#include "state/cart_state.h"
#include "state/session_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Sizes are given for a screen 800 high and scaled to the one in use.
constexpr int kDesignWidth = 1280;
constexpr int kDesignHeight = 800;

// Indexed by QDate::dayOfWeek() − 1, Monday being 1 and Sunday 7.
const QString kWeekdays[] = {QStringLiteral("周一"), QStringLiteral("周二"), QStringLiteral("周三"),
                             QStringLiteral("周四"), QStringLiteral("周五"), QStringLiteral("周六"),
                             QStringLiteral("周日")};

// "张*": the first character of the name, the rest hidden whatever its length.
QString maskedName(const QString& name) {
    const QString trimmed = name.trimmed();
    // A blank or whitespace-only name shows "会员".
    if (trimmed.isEmpty()) {
        return QStringLiteral("会员");
    }
    // Cuts at the first grapheme boundary, not the first code unit, so a character made of several
    // units stays whole; e.g. "李四" gives "李*". When no boundary is found, end is not above zero
    // and one unit is kept.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1) + QStringLiteral("*");
}

QString quantityText(qint64 quantity) {
    return QStringLiteral("×%1").arg(quantity);
}

}  // namespace

CustomerDisplay::CustomerDisplay(AppScope& scope, CustomerDisplayOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      _scope(scope),
      _collection(CollectionNotifier::of(scope)),
      _options(options),
      _clock([] { return QDateTime::currentDateTime(); }),
      _stack(new QStackedWidget(this)),
      _clockTimer(new QTimer(this)),
      _thanksTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("customerDisplay"));
    setWindowTitle(QStringLiteral("客显"));
    // The cashier's window keeps the keyboard and the scanner; closing it ends the program
    // even while this one is open.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#customerDisplay { background: %1; }"
                                 "QWidget#displayPanel { background: %2; border-radius: 18px; }")
                      .arg(AppTheme::css(AppTheme::pageBackground),
                           AppTheme::css(AppTheme::surface)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);

    // The builders create the labels that _sync and _tick write to, so they run before the first
    // sync.
    _idlePage = _buildIdle();
    _cartPage = _buildCart();
    _collectPage = _buildCollect();
    _thanksPage = _buildThanks();
    for (QWidget* page : {_idlePage, _cartPage, _collectPage, _thanksPage}) {
        _stack->addWidget(page);
    }

    // Single-shot: _tick restarts it each time with the time left to the next minute.
    _clockTimer->setSingleShot(true);
    connect(_clockTimer, &QTimer::timeout, this, &CustomerDisplay::_tick);
    // When the thanks period ends, _thanking is cleared and a sync lets the cart or idle page take
    // over.
    _thanksTimer->setSingleShot(true);
    connect(_thanksTimer, &QTimer::timeout, this, [this] {
        _thanking = false;
        _scheduleSync();
    });

    // Session changes only touch the shop names, so they skip the full sync.
    connect(&_scope.cartProvider(), &StateNotifierBase::changed, this,
            &CustomerDisplay::_scheduleSync);
    connect(&_collection.state(), &StateNotifierBase::changed, this,
            &CustomerDisplay::_onCollection);
    connect(&_scope.sessionProvider(), &StateNotifierBase::changed, this,
            &CustomerDisplay::_syncShop);
    // A payment proved before the window opened is not thanked for again.
    _seenSerial = _collection.value().serial;

    // Shop name and clock come first, then the page, then scaling to the current size, which also
    // refits the amounts.
    _syncShop();
    _tick();
    _sync();
    _applyScale();
}

// Records (label, design size) in _scaled. Rows deleted later must leave _scaled too, which
// _syncCart does. The first font uses whatever size the window has at that moment.
QLabel* CustomerDisplay::_label(const QString& name, int size, bool bold) {
    auto* label = new QLabel;
    label->setObjectName(name);
    // Names of products, members and shops come from the service: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    QFont font = label->font();
    font.setBold(bold);
    font.setPixelSize(_pixels(size));
    label->setFont(font);
    _scaled.emplace_back(label, size);
    return label;
}

// Of the spare height, 2/6 goes above the shop name, 3/6 between the welcome and the time, and 1/6
// below the date.
QWidget* CustomerDisplay::_buildIdle() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("displayIdle"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(48, 40, 48, 40);
    layout->addStretch(2);
    _shop = _label(QStringLiteral("displayShop"), 40, true);
    _shop->setAlignment(Qt::AlignCenter);
    _shop->setWordWrap(true);
    _shop->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::text)));
    layout->addWidget(_shop);
    layout->addSpacing(18);
    _welcome = _label(QStringLiteral("displayWelcome"), 64, true);
    _welcome->setAlignment(Qt::AlignCenter);
    _welcome->setWordWrap(true);
    _welcome->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::brand)));
    layout->addWidget(_welcome);
    layout->addStretch(3);
    _time = _label(QStringLiteral("displayTime"), 56, true);
    _time->setAlignment(Qt::AlignCenter);
    _time->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::text)));
    layout->addWidget(_time);
    _date = _label(QStringLiteral("displayDate"), 24);
    _date->setAlignment(Qt::AlignCenter);
    _date->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    layout->addWidget(_date);
    layout->addStretch(1);
    return page;
}

QWidget* CustomerDisplay::_buildCart() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("displayCart"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 20, 28, 24);
    layout->setSpacing(14);
    _cartShop = _label(QStringLiteral("displayCartShop"), 26, true);
    _cartShop->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::brandDark)));
    layout->addWidget(_cartShop);

    auto* body = new QHBoxLayout;
    body->setSpacing(20);
    layout->addLayout(body, 1);

    auto* linesPanel = new QWidget;
    linesPanel->setObjectName(QStringLiteral("displayPanel"));
    linesPanel->setAttribute(Qt::WA_StyledBackground);
    auto* linesPanelLayout = new QVBoxLayout(linesPanel);
    linesPanelLayout->setContentsMargins(8, 8, 8, 8);
    _linesArea = new QScrollArea;
    _linesArea->setObjectName(QStringLiteral("displayLines"));
    _linesArea->setFocusPolicy(Qt::NoFocus);
    _linesArea->setFrameShape(QFrame::NoFrame);
    _linesArea->setWidgetResizable(true);
    _linesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both bars off, the list moves only by code, through _revealNewest.
    _linesArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _linesArea->setStyleSheet(QStringLiteral(
        "QScrollArea, QWidget#displayLinesBox { background: transparent; border: none; }"));
    _linesBox = new QWidget;
    _linesBox->setObjectName(QStringLiteral("displayLinesBox"));
    _linesLayout = new QVBoxLayout(_linesBox);
    _linesLayout->setContentsMargins(0, 0, 0, 0);
    _linesLayout->setSpacing(2);
    // The trailing stretch keeps rows at the top; _syncCart inserts each new row just before it,
    // at count() − 1.
    _linesLayout->addStretch(1);
    _linesArea->setWidget(_linesBox);
    // rangeChanged fires once new rows have their heights, which is when scrolling to the newest
    // row reaches the right place.
    connect(_linesArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &CustomerDisplay::_revealNewest);
    linesPanelLayout->addWidget(_linesArea);
    // The lines panel and the summary share the width 3:2.
    body->addWidget(linesPanel, 3);

    auto* summary = new QWidget;
    summary->setObjectName(QStringLiteral("displayPanel"));
    summary->setAttribute(Qt::WA_StyledBackground);
    auto* summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(22, 20, 22, 20);
    summaryLayout->setSpacing(8);
    _member = _label(QStringLiteral("displayMember"), 26, true);
    _member->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::text)));
    _member->setWordWrap(true);
    summaryLayout->addWidget(_member);
    _memberDetail = _label(QStringLiteral("displayMemberDetail"), 20);
    _memberDetail->setWordWrap(true);
    _memberDetail->setStyleSheet(
        QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::success)));
    summaryLayout->addWidget(_memberDetail);
    summaryLayout->addStretch(1);

    // The caption is named name + "Caption" and handed back through the reference, so _syncCart
    // can hide it together with its amount.
    auto addRow = [&](QLabel*& caption, QLabel*& amount, const QString& name,
                      const QString& text, QRgb color) {
        auto* row = new QHBoxLayout;
        caption = _label(name + QStringLiteral("Caption"), 24);
        caption->setText(text);
        caption->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
        amount = _label(name, 24, true);
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        amount->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(color)));
        row->addWidget(caption);
        row->addStretch(1);
        row->addWidget(amount);
        summaryLayout->addLayout(row);
    };
    // The subtotal is always shown, so its caption needs no member.
    QLabel* subtotalCaption = nullptr;
    addRow(subtotalCaption, _subtotal, QStringLiteral("displaySubtotal"), QStringLiteral("小计"),
           AppTheme::text);
    addRow(_discountCaption, _discount, QStringLiteral("displayDiscount"),
           QStringLiteral("优惠"), AppTheme::reduction);
    addRow(_roundCaption, _round, QStringLiteral("displayRoundOff"), QStringLiteral("抹零"),
           AppTheme::reduction);
    summaryLayout->addSpacing(10);
    _totalCaption = _label(QStringLiteral("displayTotalCaption"), 26, true);
    _totalCaption->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::text)));
    summaryLayout->addWidget(_totalCaption);
    _total = _label(QStringLiteral("displayTotal"), 72, true);
    _total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The Ignored horizontal policy lets the label be narrower than its text, so a long amount
    // does not widen the panel; _fit shrinks the type instead. The event filter refits it on each
    // resize.
    _total->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _total->installEventFilter(this);
    _total->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::brand)));
    summaryLayout->addWidget(_total);
    body->addWidget(summary, 2);
    return page;
}

QWidget* CustomerDisplay::_buildCollect() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("displayCollect"));
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(48, 32, 48, 32);
    layout->setSpacing(48);
    _qr = new QLabel;
    _qr->setObjectName(QStringLiteral("displayQr"));
    _qr->setTextFormat(Qt::PlainText);
    _qr->setAlignment(Qt::AlignCenter);
    _qr->setStyleSheet(QStringLiteral("background: white; border-radius: 16px;"));
    layout->addWidget(_qr, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(16);
    texts->addStretch(1);
    _collectTitle = _label(QStringLiteral("displayCollectTitle"), 48, true);
    _collectTitle->setWordWrap(true);
    _collectTitle->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::text)));
    texts->addWidget(_collectTitle);
    _collectAmount = _label(QStringLiteral("displayCollectAmount"), 80, true);
    // The same as the total: the width comes from the layout, and _fit adjusts the type to it.
    _collectAmount->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _collectAmount->installEventFilter(this);
    _collectAmount->setStyleSheet(
        QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::brand)));
    texts->addWidget(_collectAmount);
    _collectNote = _label(QStringLiteral("displayCollectNote"), 20);
    _collectNote->setWordWrap(true);
    _collectNote->setStyleSheet(
        QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::mutedText)));
    texts->addWidget(_collectNote);
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    return page;
}

QWidget* CustomerDisplay::_buildThanks() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("displayThanks"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(48, 40, 48, 40);
    layout->setSpacing(20);
    layout->addStretch(1);
    auto* check = new QLabel;
    check->setObjectName(QStringLiteral("displayThanksCheck"));
    check->setTextFormat(Qt::PlainText);
    check->setAlignment(Qt::AlignCenter);
    check->setPixmap(
        icons::pixmap(QStringLiteral("check_circle"), 120, AppTheme::color(AppTheme::brand)));
    layout->addWidget(check);
    _thanksTitle = _label(QStringLiteral("displayThanksTitle"), 64, true);
    _thanksTitle->setAlignment(Qt::AlignCenter);
    _thanksTitle->setWordWrap(true);
    _thanksTitle->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::brand)));
    layout->addWidget(_thanksTitle);
    _thanksNote = _label(QStringLiteral("displayThanksNote"), 36);
    _thanksNote->setAlignment(Qt::AlignCenter);
    _thanksNote->setWordWrap(true);
    _thanksNote->setText(QStringLiteral("谢谢惠顾，欢迎再次光临"));
    _thanksNote->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::text)));
    layout->addWidget(_thanksNote);
    layout->addStretch(1);
    return page;
}

// A null screen leaves the window unshown. Setting the screen and its geometry before
// showFullScreen puts the window on that screen.
void CustomerDisplay::showOn(QScreen* screen) {
    if (!screen) {
        return;
    }
    setScreen(screen);
    setGeometry(screen->geometry());
    showFullScreen();
}

void CustomerDisplay::setWelcome(const QString& line) {
    _welcome->setText(line);
}

// Ticks at once, so the new clock shows straight away and the timer is rescheduled from its time.
void CustomerDisplay::setClock(std::function<QDateTime()> clock) {
    _clock = std::move(clock);
    _tick();
}

// Linear search over the current rows; nullptr when the product has no row.
QWidget* CustomerDisplay::lineRow(qint64 productId) const {
    for (const Row& row : _rows) {
        if (row.productId == productId) {
            return row.widget;
        }
    }
    return nullptr;
}

QImage CustomerDisplay::qrPicture() const {
    // Empty unless the collect page is current and the QR label is not hidden; _syncCollect hides
    // that label whenever no picture was decoded.
    return _view == View::collect && !_qr->isHidden() ? _qrImage : QImage();
}

QStringList CustomerDisplay::visibleTexts() const {
    QStringList texts;
    QWidget* page = _stack->currentWidget();
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        // isVisibleTo(page) ignores whether the window itself is shown, so the texts are reported
        // even while the window is hidden.
        if (label->isVisibleTo(page) && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

void CustomerDisplay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyScale();
}

// Never below 10 px. E.g. a 20 px size in a 400×250 window scales by 0.3125 to 6, which is raised
// to 10.
int CustomerDisplay::_pixels(int designSize) const {
    const double scale =
        std::min(double(width()) / kDesignWidth, double(height()) / kDesignHeight);
    return std::max(10, int(std::lround(designSize * scale)));
}

void CustomerDisplay::_applyScale() {
    for (const auto& [label, size] : _scaled) {
        // The two amounts go through _fit, which scales them too but may shrink them further.
        if (label == _total || label == _collectAmount) {
            _fit(label, size);
            continue;
        }
        QFont font = label->font();
        font.setPixelSize(_pixels(size));
        label->setFont(font);
    }
    // The collect page is refreshed because the QR side depends on the window size.
    _syncCollect(_collection.value());
}

// Several changes in one turn of the event loop queue a single _sync. The flag is cleared before
// _sync runs, so a change during it queues another.
void CustomerDisplay::_scheduleSync() {
    if (_syncQueued) {
        return;
    }
    _syncQueued = true;
    QTimer::singleShot(0, this, [this] {
        _syncQueued = false;
        _sync();
    });
}

void CustomerDisplay::_onCollection() {
    const CollectionState& collection = _collection.value();
    // A new serial that reaches paid starts the thanks, and any stage other than paid cancels it.
    // A paid state with the same serial leaves it alone, so repeated notices of one payment do not
    // restart the timer.
    if (collection.serial != _seenSerial && collection.stage == CollectionState::Stage::paid) {
        _thanking = true;
        _thanksTimer->start(_options.thanksDuration);
    } else if (collection.stage != CollectionState::Stage::paid) {
        _thanking = false;
        _thanksTimer->stop();
    }
    _seenSerial = collection.serial;
    _scheduleSync();
}

void CustomerDisplay::_sync() {
    const CartState& cart = _scope.cartProvider().value();
    const CollectionState& collection = _collection.value();
    using Stage = CollectionState::Stage;
    // Collecting stages take the collect page whatever the cart holds.
    const bool collecting = collection.stage == Stage::merchantQr ||
                            collection.stage == Stage::paymentCode ||
                            collection.stage == Stage::customerPaying;
    // The cart is synced on every pass, even when another page shows, so its rows are current when
    // the cart page returns.
    _syncCart(cart);
    View next = View::idle;
    if (collecting) {
        next = View::collect;
    } else if (cart.isNotEmpty()) {
        next = View::cart;
    } else if (_thanking && collection.stage == Stage::paid) {
        next = View::thanks;
    }
    if (next == View::collect) {
        _syncCollect(collection);
    } else if (next == View::thanks) {
        _thanksTitle->setText(QStringLiteral("支付成功 %1").arg(collection.amount.display()));
    }
    _view = next;
    // Indexed by int(next), so this array follows the order of View's values.
    QWidget* pages[] = {_idlePage, _cartPage, _collectPage, _thanksPage};
    _stack->setCurrentWidget(pages[int(next)]);
}

void CustomerDisplay::_syncCart(const CartState& cart) {
    std::vector<std::pair<qint64, qint64>> lines;
    lines.reserve(cart.lines.size());
    for (const CartLine& line : cart.lines) {
        lines.emplace_back(line.product.id, line.quantity);
    }
    // The newest line: the one that appeared or grew; a removal keeps the one before.
    qint64 newest = 0;
    // A line is newest if its id was absent at the last sync or its quantity changed; when several
    // qualify, the last in cart order wins. E.g. before [(7,1),(9,2)], now [(7,1),(9,3),(4,1)]: 9
    // and then 4 qualify, so 4 is newest.
    for (const auto& [id, quantity] : lines) {
        const auto before = std::find_if(_lastLines.begin(), _lastLines.end(),
                                         [id = id](const auto& old) { return old.first == id; });
        if (before == _lastLines.end() || before->second != quantity) {
            newest = id;
        }
    }
    // Nothing appeared or grew, as after a removal or with an unchanged cart. The previous newest
    // is kept if it is still there, or else the last line is used, or 0 for an empty cart.
    if (newest == 0) {
        const bool kept = std::any_of(lines.begin(), lines.end(),
                                      [this](const auto& line) { return line.first == _newest; });
        newest = kept ? _newest : (lines.empty() ? 0 : lines.back().first);
    }
    // Rows are kept as long as the lines before them are the same: a scan of a new product
    // adds one row, it does not rebuild the list.
    std::size_t kept = 0;
    // Counts the leading rows whose ids match the lines at the same position. E.g. rows [7,9,4]
    // and lines [7,4] keep 1: rows 9 and 4 go, and a new row for 4 is built.
    while (kept < _rows.size() && kept < lines.size() &&
           _rows[kept].productId == lines[kept].first) {
        ++kept;
    }
    if (kept < _rows.size()) {
        // Their three labels leave _scaled, so _applyScale never reaches deleted labels. The
        // widgets are hidden now and deleted later.
        QSet<QLabel*> gone;
        for (std::size_t i = kept; i < _rows.size(); ++i) {
            gone << _rows[i].name << _rows[i].quantity << _rows[i].amount;
            _rows[i].widget->hide();
            _rows[i].widget->deleteLater();
        }
        _rows.resize(kept);
        _scaled.erase(std::remove_if(_scaled.begin(), _scaled.end(),
                                     [&gone](const auto& entry) {
                                         return gone.contains(entry.first);
                                     }),
                      _scaled.end());
    }
    for (std::size_t i = kept; i < lines.size(); ++i) {
        Row row;
        row.productId = lines[i].first;
        row.widget = new QWidget;
        row.widget->setObjectName(QStringLiteral("displayRow"));
        row.widget->setAttribute(Qt::WA_StyledBackground);
        auto* rowLayout = new QHBoxLayout(row.widget);
        rowLayout->setContentsMargins(14, 8, 14, 8);
        rowLayout->setSpacing(12);
        row.name = _label(QStringLiteral("displayLineName"), 26);
        row.name->setWordWrap(true);
        row.quantity = _label(QStringLiteral("displayLineQuantity"), 26);
        row.quantity->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row.amount = _label(QStringLiteral("displayLineAmount"), 26, true);
        row.amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rowLayout->addWidget(row.name, 1);
        rowLayout->addWidget(row.quantity);
        rowLayout->addWidget(row.amount);
        // count() − 1 is the slot of the trailing stretch, so new rows stay above it.
        _linesLayout->insertWidget(_linesLayout->count() - 1, row.widget);
        _rows.push_back(row);
    }

    const DiscountResult amounts = cart.discountResult();
    const bool member = cart.memberPricing();
    // Texts are rewritten on every row, kept or new, since a name, quantity or amount can change
    // while the order stays the same.
    for (std::size_t i = 0; i < _rows.size() && i < cart.lines.size(); ++i) {
        Row& row = _rows[i];
        const CartLine& line = cart.lines[i];
        row.name->setText(line.product.name);
        row.quantity->setText(quantityText(line.quantity));
        // Uses the discount result's net for line i when it has one, and otherwise the line's own
        // total at member or regular price.
        const Money net = i < amounts.lines.size() ? amounts.lines[i].net
                                                   : line.lineTotalFor(member);
        row.amount->setText(net.display());
        const bool isNewest = row.productId == newest;
        // The style sheet is set only when the newest flag flips, or on a new row whose property
        // is still unset, because each setStyleSheet restyles the row.
        if (row.widget->property("newest").toBool() != isNewest ||
            !row.widget->property("newest").isValid()) {
            row.widget->setProperty("newest", isNewest);
            row.widget->setStyleSheet(
                isNewest ? QStringLiteral("QWidget#displayRow { background: %1; border-radius: "
                                          "10px; } QLabel { color: %2; }")
                               .arg(AppTheme::css(AppTheme::brandSoft),
                                    AppTheme::css(AppTheme::brandDark))
                         : QStringLiteral("QWidget#displayRow { background: transparent; } "
                                          "QLabel { color: %1; }")
                               .arg(AppTheme::css(AppTheme::text)));
        }
    }
    // Compared before _newest is overwritten; only a change of newest row schedules a scroll.
    const bool moved = newest != _newest;
    _newest = newest;
    if (moved) {
        // Again when the rows have their heights (the list's range then changes).
        QTimer::singleShot(0, this, &CustomerDisplay::_revealNewest);
    }
    _lastLines = std::move(lines);

    // The name is masked. The balance is listed only for a mall member whose balance is known, and
    // the parts are joined with a full-width space.
    if (cart.member) {
        _member->setText(QStringLiteral("会员 %1").arg(maskedName(cart.member->displayName())));
        QStringList detail;
        detail << QStringLiteral("积分 %1").arg(cart.member->memberPoint);
        if (cart.member->isMallMember && cart.member->balanceKnown) {
            detail << QStringLiteral("余额 %1").arg(cart.member->availableBalance.display());
        }
        _memberDetail->setText(detail.join(QStringLiteral("　")));
    } else {
        _member->clear();
        _memberDetail->clear();
    }
    _member->setVisible(cart.member.has_value());
    _memberDetail->setVisible(cart.member.has_value());
    _subtotal->setText(amounts.originFee.display());
    const Money discount = amounts.itemDiscountFee + amounts.orderDiscountFee;
    _discount->setText(discount.reductionDisplay());
    // The discount and round-off rows, captions included, show only when non-zero.
    _discount->setVisible(discount != Money(0));
    _discountCaption->setVisible(discount != Money(0));
    _round->setText(amounts.roundOffFee.reductionDisplay());
    _round->setVisible(amounts.roundOffFee != Money(0));
    _roundCaption->setVisible(amounts.roundOffFee != Money(0));
    _totalCaption->setText(QStringLiteral("合计 %1 件").arg(cart.totalQuantity()));
    _total->setText(amounts.payableFee.display());
    // Refit after the text changes, since the fitted size depends on the text's width.
    _fit(_total, 72);
}

void CustomerDisplay::_revealNewest() {
    // With zero margins the row is scrolled just into view. When no row has the newest id (0, or
    // removed), nothing moves.
    if (QWidget* row = lineRow(_newest)) {
        _linesArea->ensureWidgetVisible(row, 0, 0);
    }
}

bool CustomerDisplay::eventFilter(QObject* watched, QEvent* event) {
    // Refits an amount label on its own resize, since its width comes from the layout. The event
    // is passed on unchanged.
    if (event->type() == QEvent::Resize) {
        if (watched == _total) {
            _fit(_total, 72);
        } else if (watched == _collectAmount) {
            _fit(_collectAmount, 80);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Starts at the scaled size and steps down 2 px at a time until the text fits the contents width,
// stopping at 12 or below. A zero width, before layout, keeps the scaled size. E.g. 72 px at scale
// 1 tries 72, 70, 68 and so on.
void CustomerDisplay::_fit(QLabel* label, int designSize) {
    // Large amounts take smaller type rather than running out of their panel.
    QFont font = label->font();
    int pixels = _pixels(designSize);
    const int room = label->contentsRect().width();
    font.setPixelSize(pixels);
    while (pixels > 12 && room > 0 && QFontMetrics(font).horizontalAdvance(label->text()) > room) {
        pixels -= 2;
        font.setPixelSize(pixels);
    }
    label->setFont(font);
}

// Runs from _sync for the collect page and from every _applyScale, whatever page shows. It clears
// the note and the picture first, so a stage without a picture never keeps an older one.
void CustomerDisplay::_syncCollect(const CollectionState& collection) {
    using Stage = CollectionState::Stage;
    _collectAmount->setText(collection.amount.display());
    _fit(_collectAmount, 80);
    _collectNote->clear();
    _qrImage = QImage();
    if (collection.stage == Stage::merchantQr) {
        _collectTitle->setText(QStringLiteral("请扫码支付"));
        // The very picture the cashier's sheet shows, only larger.
        if (const auto picture = decodeQrPicture(collection.qrImage)) {
            _qrImage = *picture;
        } else {
            _collectNote->setText(collection.codeUrl);
        }
    } else if (collection.stage == Stage::customerPaying) {
        _collectTitle->setText(QStringLiteral("请在手机上完成付款"));
    } else {
        _collectTitle->setText(QStringLiteral("请出示付款码"));
    }
    // Beside the code the texts read from its edge; alone they stand in the middle.
    const Qt::Alignment align =
        (_qrImage.isNull() ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
    for (QLabel* label : {_collectTitle, _collectAmount, _collectNote}) {
        label->setAlignment(align);
    }
    if (_qrImage.isNull()) {
        _qr->clear();
        _qr->hide();
        return;
    }
    // The side is the smaller of 72% of the height and 42% of the width, at least 120. E.g.
    // 1280×800 gives min(576, 537.6), so 537. The label adds 12 px of white on each side.
    const int side = std::max(
        120, int(std::min(height() * 0.72, width() * 0.42)));
    // Whole modules, sharp edges: a scaled QR code must stay readable for a phone.
    _qr->setPixmap(QPixmap::fromImage(
        _qrImage.scaled(side, side, Qt::KeepAspectRatio, Qt::FastTransformation)));
    _qr->setFixedSize(side + 24, side + 24);
    _qr->show();
}

void CustomerDisplay::_syncShop() {
    const auto& admin = _scope.sessionProvider().value().admin;
    const QString shop = admin ? admin->currentShopName : QString();
    // A fixed name is used when no admin is signed in or the shop name is empty; the idle and cart
    // pages both show it.
    const QString name = shop.isEmpty() ? QStringLiteral("Brisel商城收银台") : shop;
    _shop->setText(name);
    _cartShop->setText(name);
}

void CustomerDisplay::_tick() {
    const QDateTime now = _clock();
    _time->setText(now.time().toString(QStringLiteral("HH:mm")));
    const QDate day = now.date();
    // dayOfWeek is clamped to 1–7, so an invalid date, for which it gives 0, still indexes the
    // array.
    _date->setText(QStringLiteral("%1月%2日 %3")
                       .arg(day.month())
                       .arg(day.day())
                       .arg(kWeekdays[std::clamp(day.dayOfWeek(), 1, 7) - 1]));
    // Wakes just after the next minute begins, not every second.
    const QTime time = now.time();
    // The delay is the milliseconds left in this minute plus 20. E.g. at 10:15:42.300 it is 60000
    // − 42300 + 20 = 17720 ms, so the timer fires at 10:16:00.020.
    _clockTimer->start(60'000 - (time.second() * 1000 + time.msec()) + 20);
}
