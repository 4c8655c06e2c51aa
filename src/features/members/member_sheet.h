#pragma once

#include "data/models/member.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class ApiClient;
class BusyIndicator;
class ImageCache;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// Finds a member by phone, nickname or name and gives the one the cashier taps.
class MemberSheet : public QWidget {
    Q_OBJECT
public:
    // The tallest the result list grows before it scrolls.
    static constexpr int kListMaxHeight = 320;
    static constexpr int kSheetHeight = 600;

    // `images` may be null: every row then shows the person symbol.
    MemberSheet(ApiClient& api, ImageCache* images, QWidget* parent = nullptr);

    const std::vector<Member>& results() const { return _results; }
    bool isLoading() const { return _loading; }
    const QString& errorText() const { return _error; }

    QCoro::Task<> _search();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _startSearch();
    void _setLoading(bool loading);
    void _setError(const QString& error);
    void _setResults(std::vector<Member> members);
    QWidget* _buildRow(const Member& member);
    void _refreshAvatar(const QString& address);

    ApiClient& _api;
    ImageCache* _images;
    QLineEdit* _field;
    QPushButton* _searchButton;
    BusyIndicator* _spinner;
    QLabel* _errorLabel;
    QLabel* _emptyLabel;
    QScrollArea* _list;
    QWidget* _rows;
    QVBoxLayout* _rowsLayout;
    QList<QPair<QLabel*, QString>> _avatars;

    std::vector<Member> _results;
    bool _loading = false;
    QString _error;
};

// Opens the member search as a tall sheet; none when it is closed without a choice.
QCoro::Task<std::optional<Member>> showMemberSheet(QWidget* context, ApiClient& api,
                                                   ImageCache* images = nullptr);
