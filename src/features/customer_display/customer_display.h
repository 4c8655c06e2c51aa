#pragma once

#include "features/customer_display/customer_display_controller.h"
#include "state/collection_notifier.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <vector>

class AppScope;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
struct CartState;

// The window that faces the customer: the shop and a welcome while nothing happens, the cart
// as the cashier builds it, the code to pay and the thanks. It only reads the cart and the
// collection and never takes the keyboard, so every scan still lands at the cashier's.
class CustomerDisplay : public QWidget {
    Q_OBJECT
public:
    enum class View { idle, cart, collect, thanks };

    CustomerDisplay(AppScope& scope, CustomerDisplayOptions options, QWidget* parent = nullptr);

    // Full screen on `screen`.
    void showOn(QScreen* screen);
    void setWelcome(const QString& line);
    // Replaces the clock, for tests.
    void setClock(std::function<QDateTime()> clock);

    View view() const { return _view; }
    // The texts on show, top to bottom: what the customer reads.
    QStringList visibleTexts() const;
    // The product id of the highlighted (newest) line; 0 when none.
    qint64 newestLine() const { return _newest; }
    // The picture of the code on show; null when none.
    QImage qrPicture() const;

    QLabel* shopLabel() const { return _shop; }
    QLabel* welcomeLabel() const { return _welcome; }
    QLabel* clockLabel() const { return _time; }
    QWidget* lineRow(qint64 productId) const;
    QScrollArea* linesArea() const { return _linesArea; }
    QLabel* totalLabel() const { return _total; }
    QLabel* collectTitle() const { return _collectTitle; }
    QLabel* collectAmount() const { return _collectAmount; }
    QLabel* qrLabel() const { return _qr; }
    QLabel* thanksTitle() const { return _thanksTitle; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        qint64 productId = 0;
        QWidget* widget = nullptr;
        QLabel* name = nullptr;
        QLabel* quantity = nullptr;
        QLabel* amount = nullptr;
    };

    QWidget* _buildIdle();
    QWidget* _buildCart();
    QWidget* _buildCollect();
    QWidget* _buildThanks();
    // The views follow the state on the next turn of the event loop, once per burst of
    // changes: a scan pays for a posted call, not for laying out this window.
    void _scheduleSync();
    void _sync();
    void _syncCart(const CartState& cart);
    void _syncCollect(const CollectionState& collection);
    void _syncShop();
    void _tick();
    void _onCollection();
    void _applyScale();
    int _pixels(int designSize) const;
    void _fit(QLabel* label, int designSize);
    void _revealNewest();
    QLabel* _label(const QString& name, int size, bool bold = false);

    AppScope& _scope;
    CollectionNotifier& _collection;
    CustomerDisplayOptions _options;
    std::function<QDateTime()> _clock;
    View _view = View::idle;

    QStackedWidget* _stack;
    QWidget* _idlePage;
    QWidget* _cartPage;
    QWidget* _collectPage;
    QWidget* _thanksPage;
    QLabel* _shop;
    QLabel* _welcome;
    QLabel* _time;
    QLabel* _date;
    QLabel* _cartShop;
    QScrollArea* _linesArea;
    QWidget* _linesBox;
    QVBoxLayout* _linesLayout;
    QLabel* _member;
    QLabel* _memberDetail;
    QLabel* _subtotal;
    QLabel* _discountCaption;
    QLabel* _discount;
    QLabel* _roundCaption;
    QLabel* _round;
    QLabel* _totalCaption;
    QLabel* _total;
    QLabel* _collectTitle;
    QLabel* _collectAmount;
    QLabel* _qr;
    QLabel* _collectNote;
    QLabel* _thanksTitle;
    QLabel* _thanksNote;
    QTimer* _clockTimer;
    QTimer* _thanksTimer;
    bool _syncQueued = false;

    std::vector<Row> _rows;
    std::vector<std::pair<qint64, qint64>> _lastLines;  // product id, quantity
    qint64 _newest = 0;
    quint64 _seenSerial = 0;
    bool _thanking = false;
    QImage _qrImage;
    // Each label with its size at the design height (800), for scaling to the screen.
    std::vector<std::pair<QLabel*, int>> _scaled;
};
