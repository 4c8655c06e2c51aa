#pragma once

#include "core/api/api_client.h"
#include "core/config/app_config.h"
#include "core/storage/secure_store.h"
#include "core/network/service_probe.h"
#include "core/voice/speech_engine.h"
#include "core/storage/session_store.h"
#include "core/update/update_service.h"
#include "state/cart_provider.h"
#include "state/session_state.h"

#include <QObject>

#include <memory>
#include <optional>

class CartNotifier;
class CatalogProvider;
class HoldsProvider;
class NetworkMonitor;
class PaymentVoice;
class SpeechEngine;
class VoicePreference;
class PosShopOptionsProvider;
class PosShopsProvider;
class SessionNotifier;
class ShopFeaturesProvider;
class ShopScope;

struct AppScopeOptions {
    AppConfig config = AppConfig::fromBuild();
    // The default is the user's keychain, or the encrypted file store without one.
    std::unique_ptr<SecureStore> store;
    ApiClientOptions api;
    // Follow the system's connectivity reports and probe the service; tests drive the
    // monitor themselves.
    bool followNetwork = true;
    // Probe the service while a session exists; unset, as `followNetwork` says.
    std::optional<bool> probeService;
    ServiceProbeOptions probe;
    // Speaks the payment announcements; by default the system's text-to-speech, made when
    // first needed (it starts a thread and the speech service). Tests give a recording one.
    std::unique_ptr<SpeechEngine> speechEngine;
    // The update check and download: package folder, installer, when the check runs.
    UpdateServiceOptions update;
};

// Owns the single instances and shared state holders of one run. `main` makes one
// for the program; each test makes its own, so nothing is shared between tests.
class AppScope : public QObject {
    Q_OBJECT
public:
    explicit AppScope(AppScopeOptions options = {}, QObject* parent = nullptr);
    ~AppScope() override;

    const AppConfig& config() const { return _config; }
    SecureStore& secureStore() { return *_secureStore; }
    SessionStore& sessionStore() { return *_sessionStore; }
    ApiClient& api() { return *_api; }
    SessionProvider& sessionProvider() { return *_session; }
    SessionNotifier& sessionNotifier() { return *_sessionNotifier; }
    CartProvider& cartProvider() { return *_cart; }
    CartNotifier& cartNotifier() { return *_cartNotifier; }
    CatalogProvider& catalogProvider() { return *_catalog; }
    ShopFeaturesProvider& shopFeaturesProvider() { return *_shopFeatures; }
    PosShopOptionsProvider& posShopOptionsProvider() { return *_shopOptions; }
    PosShopsProvider& posShopsProvider() { return *_shops; }
    NetworkMonitor& networkMonitor() { return *_network; }
    // Null when the scope does not probe the service.
    ServiceProbe* serviceProbe() { return _probe; }
    HoldsProvider& holdsProvider() { return *_holds; }
    ShopScope& shopScope() { return *_shopScope; }
    // Where the screens' own services (the checkout and hold flows, the picture cache) attach
    // themselves to this run. They end first when the scope ends, so that work still pending
    // in them finds them gone, rather than finding the holders they use half destroyed.
    QObject& attachments() { return *_attachments; }
    SpeechEngine& speechEngine();
    PaymentVoice& paymentVoice();
    VoicePreference& voicePreference();
    // What the update service of this run is made with (it is made on first use).
    const UpdateServiceOptions& updateOptions() const { return _updateOptions; }

private:
    AppConfig _config;
    std::unique_ptr<SecureStore> _secureStore;
    std::unique_ptr<SessionStore> _sessionStore;
    std::unique_ptr<VoicePreference> _voicePreference;
    std::unique_ptr<SpeechEngine> _speech;
    std::unique_ptr<PaymentVoice> _voice;
    UpdateServiceOptions _updateOptions;
    QObject* _attachments;
    ApiClient* _api;
    SessionProvider* _session;
    SessionNotifier* _sessionNotifier;
    CartProvider* _cart;
    CartNotifier* _cartNotifier;
    CatalogProvider* _catalog;
    ShopFeaturesProvider* _shopFeatures;
    PosShopOptionsProvider* _shopOptions;
    PosShopsProvider* _shops;
    NetworkMonitor* _network;
    HoldsProvider* _holds;
    ShopScope* _shopScope;
    ServiceProbe* _probe = nullptr;
};
