#pragma once

#include <QLayout>
#include <QList>

// Lays its items out left to right and starts a new row when one does not fit: rows of pills
// (discount presets, filter chips) that wrap with the sheet's width.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    // One row of everything shown.
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    int _place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
};
