/*
 * Shows a search field above a three-page stack (busy indicator, failure text with retry, loaded
 * catalogue) and keeps it in step with the catalogue provider, the cart provider and the image
 * cache through their signals. Typing and pill clicks both end in _applyFilter, which narrows the
 * model and switches between the grid and the empty-result page. Enter runs _submit: a text that
 * the model resolves to exactly one product goes to the cart through _add, and any other text
 * becomes the query. An Enter that comes while the catalogue loads is kept in _pendingSubmit and
 * replayed by _syncCatalog once the products are loaded.
 */
#include "features/catalog/catalog_pane.h"

#include "core/navigation/overlay_host.h"
#include "core/theme/app_theme.h"
#include "core/theme/busy_indicator.h"
#include "core/theme/plain_text.h"
#include "features/catalog/catalog_delegate.h"
#include "features/catalog/catalog_grid_view.h"
#include "features/catalog/catalog_model.h"
#include "features/catalog/catalog_symbols.h"
#include "features/common/image_cache.h"
#include "state/app_scope.h"
#include "state/async_holder.h"
#include "state/cart_notifier.h"
#include "state/cart_state.h"
#include "state/catalog_provider.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Height of the category scroller; the arrow buttons beside it are 8 px shorter, so 32 px.
constexpr int kCategoryRowHeight = 40;
// Side of a pill picture in device-independent pixels; pictures are asked of the image cache at
// this size and ratio 2.
constexpr int kPillPicture = 16;
// Used only for the success toast; the cart's locked message is shown for the overlay host's
// default duration.
constexpr auto kAddedToastDuration = std::chrono::milliseconds(1200);

// The category row scrolls sideways; a plain mouse wheel scrolls it too.
class SidewaysScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // Uses the horizontal delta when there is one and the vertical one otherwise, at half
    // strength. One wheel notch up (y = 120) moves the bar 60 to the left. Accepting the event
    // keeps it from also scrolling a parent.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
        event->accept();
    }
};

// A category picture: 16 by 16 with slightly rounded corners; an empty square while
// it is missing, so the label does not jump when it arrives.
QIcon pillPicture(const QPixmap& picture) {
    // Fixed ratio 2 whatever the screen: the backing pixmap is 32 by 32 and is painted in 16 by 16
    // logical coordinates.
    const qreal ratio = 2.0;
    QPixmap out(QSize(kPillPicture, kPillPicture) * ratio);
    out.setDevicePixelRatio(ratio);
    // The transparent fill is the empty square that stands in while the picture is null.
    out.fill(Qt::transparent);
    if (!picture.isNull()) {
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, kPillPicture, kPillPicture), 3, 3);
        painter.setClipPath(shape);
        // The picture is centred at its own device-independent size and is not scaled. Anything
        // past 16 by 16 is cut off by the rounded clip, and a 16 by 16 picture lands at 0,0.
        const QSizeF shown = picture.deviceIndependentSize();
        painter.drawPixmap(
            QRectF((kPillPicture - shown.width()) / 2, (kPillPicture - shown.height()) / 2,
                   shown.width(), shown.height()),
            picture, QRectF(picture.rect()));
    }
    QIcon icon;
    // The same picture whether the pill is selected or not.
    icon.addPixmap(out, QIcon::Normal, QIcon::Off);
    icon.addPixmap(out, QIcon::Normal, QIcon::On);
    return icon;
}

// Checked pills swap colours: the background becomes %4 and the text becomes %1. The selectors
// match the object name that _rebuildPills gives each pill.
QString pillStyle() {
    return QStringLiteral(
               "QToolButton#categoryPill { background: %1; color: %2; border: 1px solid %3;"
               " border-radius: 15px; padding: 0 14px; font-size: 14px; }"
               "QToolButton#categoryPill:hover { border-color: %4; }"
               "QToolButton#categoryPill:checked { background: %4; color: %1; border-color: %4;"
               " font-weight: 600; }")
        .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::mutedText),
             AppTheme::css(AppTheme::border), AppTheme::css(AppTheme::brand));
}

}  // namespace

// _status reads loading until _syncCatalog copies the provider's status at the end of the
// constructor.
CatalogPane::CatalogPane(AppScope& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _images(ImageCache::of(scope)),
      _status(AsyncStatus::loading) {
    setObjectName(QStringLiteral("catalogPane"));

    // The three pages are switched by pointer with setCurrentWidget, so their order in the stack
    // carries no meaning.
    _states = new QStackedWidget;

    _loadingPage = new QWidget;
    auto* loadingLayout = new QVBoxLayout(_loadingPage);
    auto* busy = new BusyIndicator(AppTheme::color(AppTheme::brand), 32);
    busy->setObjectName(QStringLiteral("catalogBusy"));
    loadingLayout->addWidget(busy, 0, Qt::AlignCenter);

    _failedPage = new QWidget;
    auto* failedLayout = new QVBoxLayout(_failedPage);
    _errorText = plainLabel();
    _errorText->setObjectName(QStringLiteral("catalogError"));
    _errorText->setWordWrap(true);
    _errorText->setAlignment(Qt::AlignCenter);
    _errorText->setStyleSheet(
        QStringLiteral("color: %1; font-size: 15px;").arg(AppTheme::css(AppTheme::mutedText)));
    _retry = new QPushButton(QStringLiteral("重试"));
    _retry->setObjectName(QStringLiteral("catalogRetry"));
    _retry->setProperty("role", QStringLiteral("secondary"));
    _retry->setCursor(Qt::PointingHandCursor);
    failedLayout->addStretch(1);
    failedLayout->addWidget(_errorText);
    failedLayout->addSpacing(12);
    failedLayout->addWidget(_retry, 0, Qt::AlignHCenter);
    failedLayout->addStretch(1);

    // Both builders must run before the connections and sync calls below, which use _model, _grid,
    // _results, _clear and the pill members.
    _buildSearch();
    _loadedPage = _buildLoaded();

    _states->addWidget(_loadingPage);
    _states->addWidget(_failedPage);
    _states->addWidget(_loadedPage);

    // The field stays while the catalogue (re)loads, so a scan typed meanwhile is kept
    // whole and added once the products are there.
    auto* layout = new QVBoxLayout(this);
    // No bottom margin, so the grid runs down to the pane's lower edge.
    layout->setContentsMargins(16, 16, 16, 0);
    layout->setSpacing(8);
    layout->addWidget(_search);
    layout->addWidget(_states, 1);

    // Retry only invalidates the provider; the pane reacts to the changed signals that follow
    // through _syncCatalog.
    connect(_retry, &QPushButton::clicked, this, [this] { _scope.catalogProvider().invalidate(); });
    connect(&_scope.catalogProvider(), &AsyncHolderBase::changed, this, &CatalogPane::_syncCatalog);
    // A stock change passes through updateStock, which keeps the filter and scroll position;
    // nothing happens while the provider holds no value.
    connect(&_scope.catalogProvider(), &CatalogProvider::stockChanged, this,
            [this](const QList<qint64>& productIds) {
                if (const CatalogData* data = _scope.catalogProvider().state().value()) {
                    _model->updateStock(data->products, productIds);
                }
            });
    // Every cart change re-reads the member-pricing flag, so prices follow membership changes.
    connect(&_scope.cartProvider(), &StateNotifierBase::changed, this, &CatalogPane::_syncMember);
    // Every finished download repaints the grid viewport, because cards paint from the cache. Pill
    // icons are rebuilt only when the address belongs to a pill, found by a linear search of
    // _pillAvatars.
    connect(&_images, &ImageCache::finished, this, [this](const QString& address) {
        _grid->viewport()->update();
        if (std::find(_pillAvatars.begin(), _pillAvatars.end(), address) != _pillAvatars.end()) {
            _refreshPillPictures();
        }
    });

    // _syncMember runs first, so the model already has the pricing mode when _syncCatalog may hand
    // it products right after watch().
    _syncMember();
    _scope.catalogProvider().watch();
    _syncCatalog();
}

// Creates _search and its two actions. The clear action stays hidden until the trimmed text is
// non-empty (see _onTextChanged).
void CatalogPane::_buildSearch() {
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("catalogSearch"));
    _search->setPlaceholderText(QStringLiteral("搜索商品名称、条码或拼音，回车加购"));
    _search->setAccessibleName(QStringLiteral("搜索商品"));
    _search->setMinimumHeight(44);
    _search->addAction(catalog_symbols::icon(catalog_symbols::Symbol::search,
                                             AppTheme::color(AppTheme::mutedText)),
                       QLineEdit::LeadingPosition);
    _clear = _search->addAction(
        catalog_symbols::icon(catalog_symbols::Symbol::clear, AppTheme::color(AppTheme::mutedText)),
        QLineEdit::TrailingPosition);
    _clear->setObjectName(QStringLiteral("clearSearch"));
    _clear->setToolTip(QStringLiteral("清除"));
    _clear->setText(QStringLiteral("清除"));
    _clear->setVisible(false);
    connect(_search, &QLineEdit::textChanged, this, &CatalogPane::_onTextChanged);
    connect(_search, &QLineEdit::returnPressed, this, &CatalogPane::_submit);
    // Clearing emits textChanged, which empties _query and shows the whole catalogue again. Focus
    // then goes back to the field so the next scan lands there.
    connect(_clear, &QAction::triggered, this, [this] {
        _search->clear();
        focusSearch();
    });
}

// Builds the loaded page and, as side effects, sets the pill row, layout, scroller and arrows, and
// the model, grid and result stack.
QWidget* CatalogPane::_buildLoaded() {
    auto* page = new QWidget;

    auto* scroller = new SidewaysScrollArea;
    scroller->setObjectName(QStringLiteral("categoryRow"));
    scroller->setFixedHeight(kCategoryRowHeight);
    scroller->setFrameShape(QFrame::NoFrame);
    // Both bars are hidden, but the horizontal bar still tracks range and value, and these drive
    // the arrow buttons.
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row is stretched to the viewport when the pills fit. The trailing stretch then keeps the
    // pills packed to the left.
    scroller->setWidgetResizable(true);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setStyleSheet(QStringLiteral("QScrollArea#categoryRow { background: transparent; }"));
    _pillRow = new QWidget;
    _pillRow->setObjectName(QStringLiteral("categoryPills"));
    _pillRow->setStyleSheet(pillStyle() +
                            QStringLiteral("QWidget#categoryPills { background: transparent; }"));
    _pillLayout = new QHBoxLayout(_pillRow);
    // Room around the pills for the selected one's shadow.
    _pillLayout->setContentsMargins(2, 4, 2, 6);
    _pillLayout->setSpacing(8);
    // The stretch must stay last: _rebuildPills inserts each pill at index _pills.size(), which is
    // just before it.
    _pillLayout->addStretch(1);
    scroller->setWidget(_pillRow);
    scroller->viewport()->setAutoFillBackground(false);
    _pillScroller = scroller;
    // Without a scroll bar, nothing else would tell that more categories lie beyond the edge.
    const auto arrow = [this](Qt::ArrowType type, const QString& name, const QString& label,
                              int direction) {
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setArrowType(type);
        button->setAccessibleName(label);
        button->setToolTip(label);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(28, kCategoryRowHeight - 8);
        button->setVisible(false);
        connect(button, &QToolButton::clicked, this, [this, direction] { _scrollPills(direction); });
        return button;
    };
    _pillLeft = arrow(Qt::LeftArrow, QStringLiteral("categoryScrollLeft"),
                      QStringLiteral("更多分类（向左）"), -1);
    _pillRight = arrow(Qt::RightArrow, QStringLiteral("categoryScrollRight"),
                       QStringLiteral("更多分类（向右）"), 1);
    QScrollBar* sideways = scroller->horizontalScrollBar();
    // Range changes (pills added, viewport resized) and value changes both re-evaluate which
    // arrows show.
    connect(sideways, &QScrollBar::rangeChanged, this, [this] { _syncPillArrows(); });
    connect(sideways, &QScrollBar::valueChanged, this, [this] { _syncPillArrows(); });
    auto* pillLine = new QHBoxLayout;
    pillLine->setContentsMargins(0, 0, 0, 0);
    pillLine->setSpacing(2);
    pillLine->addWidget(_pillLeft);
    pillLine->addWidget(scroller, 1);
    pillLine->addWidget(_pillRight);

    _model = new CatalogModel(this);
    _grid = new CatalogGridView;
    _grid->setModel(_model);
    // The delegate is owned by the grid and paints cards from the same image cache that triggers
    // the repaints above.
    _grid->setItemDelegate(new CatalogDelegate(_images, _grid));

    _emptyResult = new QWidget;
    _emptyResult->setObjectName(QStringLiteral("emptyResult"));
    auto* emptyLayout = new QVBoxLayout(_emptyResult);
    auto* emptySymbol = plainLabel();
    emptySymbol->setPixmap(catalog_symbols::pixmap(catalog_symbols::Symbol::searchOff, 48,
                                                   AppTheme::color(AppTheme::mutedText)));
    emptySymbol->setAlignment(Qt::AlignCenter);
    auto* emptyText = plainLabel(QStringLiteral("未找到匹配商品"));
    emptyText->setObjectName(QStringLiteral("emptyResultText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(
        QStringLiteral("color: %1; font-size: 15px;").arg(AppTheme::css(AppTheme::mutedText)));
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(emptySymbol);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);

    // Grid first, empty-result page second; _applyFilter chooses between them after every filter
    // change.
    _results = new QStackedWidget;
    _results->addWidget(_grid);
    _results->addWidget(_emptyResult);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addLayout(pillLine);
    // The grid brings half its spacing around the cards; line them up with the field.
    auto* gridHolder = new QVBoxLayout;
    // Negative margins pull the grid out by half its spacing on each side. With a spacing of 12,
    // the cards' outer edges line up with the search field 6 px further out.
    const int half = CatalogGridView::kSpacing / 2;
    gridHolder->setContentsMargins(-half, 0, -half, 0);
    gridHolder->addWidget(_results);
    layout->addLayout(gridHolder, 1);

    connect(_grid, &QAbstractItemView::clicked, this, &CatalogPane::_onCardClicked);
    return page;
}

// The text is left as it is; only focus moves.
void CatalogPane::focusSearch() {
    _search->setFocus(Qt::OtherFocusReason);
}

// The name is not checked against the catalogue. A name that matches no pill leaves every pill
// unchecked, but the filter is applied anyway.
void CatalogPane::selectCategory(const std::optional<QString>& name) {
    _selectedCategory = name;
    _syncPills();
    _applyFilter();
}

// Loading shows the busy page and keeps both the model and any pending Enter. Failure shows the
// error and drops the pending Enter. Loaded replaces the products, rebuilds the pills, reapplies
// the stored category and query, and then replays a pending Enter.
void CatalogPane::_syncCatalog() {
    const auto& state = _scope.catalogProvider().state();
    _status = state.status();
    switch (_status) {
        case AsyncStatus::loading:
            _states->setCurrentWidget(_loadingPage);
            break;
        case AsyncStatus::failed:
            _errorText->setText(
                QStringLiteral("加载商品失败：%1").arg(AsyncHolderBase::errorText(state.error())));
            _states->setCurrentWidget(_failedPage);
            _pendingSubmit = false;
            break;
        case AsyncStatus::loaded:
            // In the loaded state the provider's value is read without a null check.
            _model->setProducts(state.value()->products);
            // The pills are rebuilt after the model, and _rebuildPills ends with _syncPills, so
            // the stored selection is checked again even if that category has gone.
            _rebuildPills();
            _applyFilter();
            _states->setCurrentWidget(_loadedPage);
            // std::exchange clears the flag before _submit runs, so the replay happens at most
            // once for each remembered Enter.
            if (std::exchange(_pendingSubmit, false)) {
                _submit();
            }
            break;
    }
}

void CatalogPane::_syncMember() {
    _model->setMemberPricing(_scope.cartProvider().value().memberPricing());
}

// Only the trimmed text counts. Going from "cola" to "cola " updates the clear button but returns
// before refiltering.
void CatalogPane::_onTextChanged(const QString& text) {
    const QString query = text.trimmed();
    _clear->setVisible(!query.isEmpty());
    if (query == _query) {
        return;
    }
    _query = query;
    _applyFilter();
}

// An empty filter result shows the "not found" page instead of an empty grid.
void CatalogPane::_applyFilter() {
    _model->setFilter(_selectedCategory, _query);
    _results->setCurrentWidget(_model->rowCount() > 0 ? static_cast<QWidget*>(_grid)
                                                      : _emptyResult);
}

// Uses the field's trimmed text rather than _query, so it works even when textChanged has not yet
// refiltered.
void CatalogPane::_submit() {
    const QString text = _search->text().trimmed();
    if (text.isEmpty()) {
        return;
    }
    if (_status != AsyncStatus::loaded) {
        // Remembered only while loading; after a failure the Enter is dropped, and the text stays
        // in the field.
        _pendingSubmit = _status == AsyncStatus::loading;
        return;
    }
    const std::vector<MallProduct>& products = _model->products();
    const std::vector<int> candidates = _model->enterCandidates(text);
    // Exactly one candidate adds to the cart. Zero or several candidates fall through and only
    // filter.
    if (candidates.size() == 1) {
        // Copy first: adding may rebuild the model (a member change repaints the grid).
        const MallProduct product = products[size_t(candidates.front())];
        // The line first, then the grid back to the whole catalogue: the cashier looks at
        // the cart, and the scanner's next keys wait in the queue until both are done.
        if (_add(product)) {
            // Clearing fires textChanged with an empty text, which resets _query and brings back
            // the whole catalogue.
            _search->clear();
        } else {
            // Refused while the cart is with the service: the code stays for another Enter.
            _search->selectAll();
        }
        return;
    }
    // The text becomes the query, just as _onTextChanged would set it, and the filter runs again
    // even if _query already held it.
    _query = text;
    _applyFilter();
    // The grid shows what the text finds; the next scan or keystroke replaces the text
    // rather than running on from it.
    _search->selectAll();
}

// A toast appears only when an overlay host is found for this widget; the cart's answer is
// returned either way.
bool CatalogPane::_add(const MallProduct& product) {
    CartNotifier& cart = _scope.cartNotifier();
    const bool added = cart.add(product);
    if (OverlayHost* host = OverlayHost::of(this)) {
        if (added) {
            host->showToast(QStringLiteral("已加入 %1").arg(product.name), kAddedToastDuration);
        } else {
            host->showToast(cart.lockedMessage());
        }
    }
    return added;
}

// Out-of-stock cards ignore clicks. The flag is read through the model's role, so it is the same
// value the card displays.
void CatalogPane::_onCardClicked(const QModelIndex& index) {
    if (!index.isValid() || index.data(CatalogModel::OutOfStockRole).toBool()) {
        return;
    }
    // The row is mapped through the visible list to the product behind it.
    _add(_model->productAt(index.row()));
}

// Deletes the old pills, which also takes them out of the layout, and clears the three parallel
// vectors. The vectors are refilled together, so index i always describes the same pill. "全部"
// comes first with no category; if the provider has no value, it is the only pill.
void CatalogPane::_rebuildPills() {
    const CatalogData* catalog = _scope.catalogProvider().state().value();
    for (QToolButton* pill : _pills) {
        delete pill;
    }
    _pills.clear();
    _pillCategories.clear();
    _pillAvatars.clear();

    auto addPill = [this](const QString& label, std::optional<QString> category,
                          const QString& avatar) {
        auto* pill = new QToolButton;
        pill->setObjectName(QStringLiteral("categoryPill"));
        pill->setText(label);
        pill->setCheckable(true);
        pill->setFocusPolicy(Qt::NoFocus);
        pill->setCursor(Qt::PointingHandCursor);
        pill->setFixedHeight(30);
        pill->setIconSize(QSize(kPillPicture, kPillPicture));
        pill->setToolButtonStyle(avatar.isEmpty() ? Qt::ToolButtonTextOnly
                                                  : Qt::ToolButtonTextBesideIcon);
        // Each pill captures its own category by value, so it selects that category even after the
        // vectors are rebuilt.
        connect(pill, &QToolButton::clicked, this, [this, category] { selectCategory(category); });
        // Index _pills.size() places the pill after the earlier pills and before the trailing
        // stretch.
        _pillLayout->insertWidget(int(_pills.size()), pill);
        _pills.push_back(pill);
        _pillCategories.push_back(std::move(category));
        _pillAvatars.push_back(avatar);
    };
    addPill(QStringLiteral("全部"), std::nullopt, QString());
    if (catalog) {
        for (const MallCategory& category : catalog->categories) {
            // The category name serves as the pill's label, its filter key and its comparison
            // value in _syncPills.
            addPill(category.name, category.name, category.avatar);
        }
    }
    // Icons first (possibly empty squares until downloads finish), then the checked state and
    // shadow for the current selection.
    _refreshPillPictures();
    _syncPills();
}

// The left arrow shows when scrolled away from the start, and the right arrow when more lies
// beyond the end. A range of 0..0 hides both.
void CatalogPane::_syncPillArrows() {
    const QScrollBar* sideways = _pillScroller->horizontalScrollBar();
    _pillLeft->setVisible(sideways->value() > sideways->minimum());
    _pillRight->setVisible(sideways->value() < sideways->maximum());
}

void CatalogPane::_scrollPills(int direction) {
    QScrollBar* sideways = _pillScroller->horizontalScrollBar();
    // Most of a row's width, so the pill at the edge stays in sight as a landmark.
    const int step = std::max(60, _pillScroller->viewport()->width() * 2 / 3);
    sideways->setValue(sideways->value() + direction * step);
}

// Pills without an avatar get no icon and stay text-only. The others are asked of the cache each
// time, so a newly finished download replaces the placeholder square.
void CatalogPane::_refreshPillPictures() {
    for (size_t i = 0; i < _pills.size(); ++i) {
        if (_pillAvatars[i].isEmpty()) {
            continue;
        }
        _pills[i]->setIcon(
            pillPicture(_images.pixmap(_pillAvatars[i], QSize(kPillPicture, kPillPicture), 2.0)));
    }
}

// nullopt equals nullopt, so "全部" is checked when no category is selected. At most one shadow
// effect exists per pill: it is created on selection, and setGraphicsEffect(nullptr) deletes it on
// deselection.
void CatalogPane::_syncPills() {
    for (size_t i = 0; i < _pills.size(); ++i) {
        const bool selected = _pillCategories[i] == _selectedCategory;
        QToolButton* pill = _pills[i];
        pill->setChecked(selected);
        if (selected && !pill->graphicsEffect()) {
            auto* shadow = new QGraphicsDropShadowEffect(pill);
            QColor glow = AppTheme::color(AppTheme::brand);
            // About 27 % opacity of the brand colour.
            glow.setAlpha(70);
            shadow->setColor(glow);
            shadow->setBlurRadius(10);
            shadow->setOffset(0, 2);
            pill->setGraphicsEffect(shadow);
        } else if (!selected && pill->graphicsEffect()) {
            pill->setGraphicsEffect(nullptr);
        }
    }
}
