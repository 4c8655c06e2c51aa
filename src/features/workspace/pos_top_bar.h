#pragma once

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class AppScope;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class QAbstractButton;

// The strip across the top of the workspace: shop and store, the time, the operator and
// the function menu.
class PosTopBar : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit PosTopBar(AppScope& scope, QWidget* parent = nullptr);

    // Replaces the wall clock (tests) and how often it is read while the bar is shown; the
    // wall clock is read just after each minute begins.
    void setClock(Clock clock, std::chrono::milliseconds interval);

    // The function menu's keys in their order, and each key's label and guarding
    // permission (empty when none).
    static const QStringList& menuKeys();
    static QString menuLabel(const QString& key);
    // How long the shown clock sleeps at `time`: until just after the next minute begins.
    static std::chrono::milliseconds untilNextMinute(const QTime& time);
    static QString menuPermission(const QString& key);

    // The texts shown, as a screen reader reads them.
    QString captionText() const;
    QString storeLabelText() const;
    QString timeText() const;
    QString dateText() const;
    QString badgeText() const;
    QString operatorName() const;

    static QString timeTextFor(const QDateTime& now);
    static QString dateTextFor(const QDate& date);
    // The first user-perceived character of the name, or "员" for no name.
    static QString badgeFor(const QString& displayName);

    QAbstractButton* captionButton() const { return _captionButton; }
    QAbstractButton* operatorButton() const { return _operatorButton; }
    QMenu* menu() const { return _menu; }
    QAction* menuAction(const QString& key) const { return _actions.value(key); }
    // Whether the entry is drawn greyed: its permission is lacking. It stays selectable.
    bool isEntryLocked(const QString& key) const;
    bool clockRunning() const;

    // Runs what choosing `key` does, permission check first.
    void choose(const QString& key);

    QCoro::Task<> _logout();

signals:
    // The caption or "切换店铺 / 门店" was chosen and allowed.
    void shopPickerRequested();
    // An entry whose sheet is opened by the workspace (through its menu routes) was chosen
    // and allowed.
    void menuEntryChosen(const QString& key);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool _can(const QString& code);
    void _buildMenu();
    void _refreshLocks();
    void _openMenu();
    void _syncProfile();
    void _syncStore();
    void _tick();
    std::chrono::milliseconds _nextTickIn() const;

    AppScope& _scope;
    Clock _clock;
    QDateTime _now;
    QTimer* _timer;
    std::optional<std::chrono::milliseconds> _interval;
    QAbstractButton* _captionButton;
    QLabel* _caption;
    QLabel* _storeLabel;
    QLabel* _time;
    QLabel* _date;
    QAbstractButton* _operatorButton;
    QLabel* _badge;
    QLabel* _operatorName;
    QMenu* _menu;
    QHash<QString, QAction*> _actions;
};
