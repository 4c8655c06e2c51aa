#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class AppScope;
class CatalogGridView;
class CatalogModel;
class ImageCache;
class QAction;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QScrollArea;
class QToolButton;
struct MallProduct;
enum class AsyncStatus;

// The left part of the workspace: search field, category pills and the product grid.
// A card tap, or Enter on a text naming exactly one product, adds it to the cart; a
// barcode scanner (code + Enter) therefore adds without any other step.
class CatalogPane : public QWidget {
    Q_OBJECT
public:
    explicit CatalogPane(AppScope& scope, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return _search; }
    QAction* clearAction() const { return _clear; }
    CatalogGridView* gridView() const { return _grid; }
    CatalogModel* model() const { return _model; }
    // "全部" first, then one per category in catalogue order.
    const std::vector<QToolButton*>& categoryPills() const { return _pills; }
    // The arrows beside the category row, shown on a side where pills lie out of sight.
    QToolButton* categoryScrollLeft() const { return _pillLeft; }
    QToolButton* categoryScrollRight() const { return _pillRight; }

    // What is on show: busy indicator, failure with retry, or the catalogue.
    AsyncStatus status() const { return _status; }
    const std::optional<QString>& selectedCategory() const { return _selectedCategory; }
    const QString& query() const { return _query; }

    // None selects "全部".
    void selectCategory(const std::optional<QString>& name);
    // Puts the keyboard focus in the search field, where scans must land.
    void focusSearch();

private:
    void _buildSearch();
    QWidget* _buildLoaded();
    void _syncCatalog();
    void _syncMember();
    void _onTextChanged(const QString& text);
    void _submit();
    bool _add(const MallProduct& product);
    void _onCardClicked(const QModelIndex& index);
    void _rebuildPills();
    void _syncPills();
    void _refreshPillPictures();
    void _applyFilter();
    void _syncPillArrows();
    void _scrollPills(int direction);

    AppScope& _scope;
    ImageCache& _images;
    AsyncStatus _status;
    std::optional<QString> _selectedCategory;
    QString _query;
    // Enter came while the catalogue was loading: submit once it is there.
    bool _pendingSubmit = false;

    QStackedWidget* _states;
    QWidget* _loadingPage;
    QWidget* _failedPage;
    QWidget* _loadedPage;
    QLabel* _errorText;
    QPushButton* _retry;
    QLineEdit* _search;
    QAction* _clear;
    QWidget* _pillRow;
    QHBoxLayout* _pillLayout;
    QScrollArea* _pillScroller = nullptr;
    QToolButton* _pillLeft = nullptr;
    QToolButton* _pillRight = nullptr;
    std::vector<QToolButton*> _pills;
    std::vector<std::optional<QString>> _pillCategories;
    std::vector<QString> _pillAvatars;
    QStackedWidget* _results;
    CatalogGridView* _grid;
    CatalogModel* _model;
    QWidget* _emptyResult;
};
