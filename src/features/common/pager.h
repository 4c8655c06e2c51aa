#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The foot of a paged list: an optional count at the left, "上一页", "{page} / {pages}",
// "下一页". The buttons are off while a page loads and at either end.
class Pager : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPerPage = 20;

    explicit Pager(QWidget* parent = nullptr);

    // 1 when nothing matches (or nothing has arrived yet).
    static int pagesFor(qint64 total, int perPage = kPerPage);

    // `countText` is shown at the left ("共 41 单"), empty for none.
    void setState(int page, qint64 total, bool loading, const QString& countText = {});

    int page() const { return _page; }
    int pages() const { return _pages; }
    QPushButton* previousButton() const { return _previous; }
    QPushButton* nextButton() const { return _next; }
    QString positionText() const;

signals:
    void pageRequested(int page);

private:
    int _page = 1;
    int _pages = 1;
    QLabel* _count;
    QPushButton* _previous;
    QLabel* _position;
    QPushButton* _next;
};
