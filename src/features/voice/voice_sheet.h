#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class PaymentVoice;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class VoicePreference;

// Switches the payment announcements on or off, plays a sample sentence and tells
// whether this machine can speak Chinese at all.
class VoiceSheet : public QWidget {
    Q_OBJECT
public:
    VoiceSheet(PaymentVoice& voice, VoicePreference& preference, QWidget* parent = nullptr);

    // None until the setting has been read.
    std::optional<bool> enabled() const { return _enabled; }
    const std::optional<QString>& reason() const { return _reason; }
    bool isChecking() const { return _checking; }
    bool isTesting() const { return _testing; }

    // At most 90 % of the window's height; the content scrolls beyond that.
    QSize sizeHint() const override;

    QCoro::Task<> _init();
    QCoro::Task<> _toggle(bool enabled);
    QCoro::Task<> _test();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // False once the sheet has been closed, even before the widget itself is deleted.
    static bool _stillOpen(const QPointer<VoiceSheet>& sheet);

    void _refresh();
    void _engineStatus();

    PaymentVoice& _voice;
    VoicePreference& _preference;

    QScrollArea* _scroll;
    QCheckBox* _switch;
    QPushButton* _testButton;
    QLabel* _status;

    std::optional<bool> _enabled;
    std::optional<QString> _reason;
    bool _checking = true;
    bool _testing = false;
    bool _closed = false;
};

// Opens the voice settings as a tall sheet and completes when it closes.
QCoro::Task<> showVoiceSheet(QWidget* context, PaymentVoice& voice, VoicePreference& preference);
