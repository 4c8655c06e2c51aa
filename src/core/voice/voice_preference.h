#pragma once

#include <QCoro/QCoroTask>

class SecureStore;

// Whether payments are announced aloud. It is on unless the cashier switched it off.
class VoicePreference {
public:
    virtual ~VoicePreference() = default;

    virtual QCoro::Task<bool> load() = 0;
    virtual QCoro::Task<> save(bool enabled) = 0;
};

// Keeps the setting beside the sign-in data in the encrypted store. Only the stored
// text "0" means off, so a missing or unexpected value never silences the terminal.
class SecureVoicePreference : public VoicePreference {
public:
    static constexpr const char* kKey = "mall_pos_voice_enabled";

    explicit SecureVoicePreference(SecureStore& store) : _store(store) {}

    QCoro::Task<bool> load() override;
    QCoro::Task<> save(bool enabled) override;

private:
    SecureStore& _store;
};
