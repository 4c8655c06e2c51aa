#pragma once

#include "core/navigation/app_navigator.h"

#include <QPointer>
#include <QWidget>

class AppScope;
class OverlayHost;
class QStackedWidget;

// The root screen: a loading page until start-up has decided, then the sign-in page
// or the workspace, chosen by the session state alone.
class PosApp : public QWidget {
    Q_OBJECT
public:
    explicit PosApp(AppScope& scope, QWidget* parent = nullptr);

    AppNavigator& navigator() { return _navigator; }
    OverlayHost* overlay() const { return _overlay; }
    // The page on show: the loading page, the sign-in page or the workspace.
    QWidget* currentPage() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _sync();
    void _showPage(QWidget* page);

    AppScope& _scope;
    AppNavigator _navigator;
    QStackedWidget* _stack;
    OverlayHost* _overlay;
    QWidget* _loading;
    QPointer<QWidget> _page;
    bool _started = false;
};
