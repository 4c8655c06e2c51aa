#pragma once

#include <QObject>

// For the start-up harness: with MALLPOS_STARTUP_STAMPS set, prints one line to standard
// output when the sign-in page is first painted ("stamp sign-in <ns>") and when the workspace
// first paints a filled catalogue ("stamp workspace <ns>"), in nanoseconds of the monotonic
// clock, then leaves the application alone. Without the variable nothing is installed.
class StartupStamps : public QObject {
    Q_OBJECT
public:
    // Installs the stamps on the application when the environment asks for them.
    static void installIfAsked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit StartupStamps(QObject* parent);
    static void _print(const char* what);

    bool _signIn = false;
    bool _workspace = false;
};
