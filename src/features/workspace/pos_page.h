#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

class AppScope;
class CartBar;
class CartPane;
class CatalogPane;
class OfflineBanner;
class PosTopBar;

// The cashier's workspace: the top bar over the catalogue and the cart. From 900 wide
// the cart is a column beside the catalogue; narrower, a bar under it opens the cart
// in a sheet.
class PosPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 900;
    static constexpr int kCartColumnWidth = 380;
    static constexpr int kCartSheetHeight = 672;

    explicit PosPage(AppScope& scope, QWidget* parent = nullptr);

    bool isCompact() const { return _compact; }
    CartBar* cartBar() const { return _cartBar; }
    CartPane* cartPane() const { return _cartPane; }
    CatalogPane* catalogPane() const { return _catalog; }
    PosTopBar* topBar() const { return _topBar; }

    QCoro::Task<> _openCartSheet();
    // The network came back: what was loaded before the outage may be stale.
    void _onNetworkRestored();

    // Gives the keyboard to the search field unless a sheet, dialog or menu is open or a
    // text field of the workspace has it: a scanner types wherever the focus is.
    void _reclaimFocus();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _applyLayout();
    void _watchOverlays();

    AppScope& _scope;
    OfflineBanner* _banner = nullptr;
    PosTopBar* _topBar = nullptr;
    CatalogPane* _catalog = nullptr;
    CartBar* _cartBar = nullptr;
    QWidget* _divider = nullptr;
    CartPane* _cartPane = nullptr;
    bool _compact = false;
};
