#pragma once

#include <QListView>

class QVariantAnimation;

// The product grid: as many columns as fit with cards at most 172 wide, 12 apart both
// ways, each 1.12 times as wide as high. It never takes the keyboard focus, so a scan
// keeps going to the search field; it tracks the card under the pointer so the
// delegate can lift it.
class CatalogGridView : public QListView {
    Q_OBJECT
public:
    static constexpr int kMaxCardWidth = 172;
    static constexpr int kSpacing = 12;
    static constexpr double kAspect = 1.12;  // width over height
    static constexpr int kHoverMillis = 130;

    explicit CatalogGridView(QWidget* parent = nullptr);

    // The card size for a viewport this wide.
    static QSize cardSizeFor(int viewportWidth);
    QSize cardSize() const { return _cardSize; }

    int hoveredRow() const { return _hoveredRow; }
    // How far a card is lifted, 0 (resting) to 1 (hovered), while the change animates.
    qreal liftOf(int row) const;

    void reset() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void _setHovered(int row);
    void _updateCursor(const QModelIndex& index);
    void _repaintRow(int row);
    int _layoutWidth() const;
    void _syncCardSize();

    QSize _cardSize;
    int _hoveredRow = -1;
    int _leavingRow = -1;
    QVariantAnimation* _rise;
    QVariantAnimation* _fall;
};
