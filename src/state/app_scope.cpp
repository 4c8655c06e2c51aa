/*
 * Builds one run's shared services in the order they depend on each other. The secure store backs
 * the session store and the voice preference, the API client reads its token from the session
 * store, and each provider and notifier is made over the client or the session holder it uses. The
 * shop scope is handed every shop-bound holder and reloads the profile through the session
 * notifier and the network monitor. The probe, when made, starts and stops with the session's
 * admin field. Speech and payment voice are made only when first asked for.
 */
#include "state/app_scope.h"

#include "core/network/network_monitor.h"
#include "core/voice/payment_voice.h"
#include "core/voice/system_speech_engine.h"
#include "core/voice/voice_preference.h"
#include "core/storage/file_secure_store.h"
#include "core/storage/keychain_secure_store.h"
#include "core/storage/session_store.h"
#include "state/cart_notifier.h"
#include "state/catalog_provider.h"
#include "state/holds_provider.h"
#include "state/pos_shop_provider.h"
#include "state/session_notifier.h"
#include "state/shop_features_provider.h"
#include "state/shop_scope.h"

// Without a given store a default one is made from a service name and the file store's default
// directory. The session store and voice preference keep references into whichever store this
// becomes; being declared after it, they are destroyed before it.
AppScope::AppScope(AppScopeOptions options, QObject* parent)
    : QObject(parent),
      _config(std::move(options.config)),
      _secureStore(options.store ? std::move(options.store)
                                 : std::make_unique<DefaultSecureStore>(
                                       QStringLiteral("tolvik-mall-pos"),
                                       FileSecureStore::defaultDirectory())),
      _sessionStore(std::make_unique<SessionStore>(*_secureStore)),
      _voicePreference(std::make_unique<SecureVoicePreference>(*_secureStore)),
      _speech(std::move(options.speechEngine)),
      _updateOptions(std::move(options.update)) {
    _attachments = new QObject(this);
    SessionStore* store = _sessionStore.get();
    // The client gets its token through this lambda, which asks the session store on each call
    // rather than holding a copy. The lambda captures the store itself, not the scope.
    _api = new ApiClient(
        _config, [store] { return store->token(); }, std::move(options.api), this);
    _session = new SessionProvider(SessionState{}, this);
    _sessionNotifier = new SessionNotifier(*_session, *_api, *_sessionStore, this);
    _cart = new CartProvider(CartState{}, this);
    _cartNotifier = new CartNotifier(*_cart, this);
    _catalog = new CatalogProvider(*_api, this);
    _shopFeatures = new ShopFeaturesProvider(*_api, this);
    _shopOptions = new PosShopOptionsProvider(*_api, this);
    _shops = new PosShopsProvider(*_api, this);
    _holds = new HoldsProvider(*_api, this);
    _network = new NetworkMonitor(this);
    _shops->retryWhenBackOnline(*_network);
    _shopScope = new ShopScope(*_session, this);
    _shopScope->track(*_cartNotifier);
    _shopScope->track(*_catalog);
    _shopScope->track(*_shopFeatures);
    _shopScope->track(*_shopOptions);
    _shopScope->track(*_shops);
    _shopScope->track(*_holds);
    _shopScope->reloadProfileWith(*_sessionNotifier, *_network);
    if (options.followNetwork) {
        _network->followPlatform();
    }
    // Unset, probing follows `followNetwork`: a test passing followNetwork=false gets no probe and
    // `_probe` stays null, unless it also sets probeService=true.
    if (options.probeService.value_or(options.followNetwork)) {
        _probe = new ServiceProbe(*_api, *_network, options.probe, this);
        // Only a session needs to know; before sign-in the service is not asked at all.
        auto follow = [session = _session, probe = _probe] {
            if (session->value().admin) {
                probe->start();
            } else {
                probe->stop();
            }
        };
        connect(_session, &StateNotifierBase::changed, _probe, follow);
        // Run once now so the probe matches the session as it is at construction, not only after
        // the session's first change.
        follow();
    }
}

// Children (client, holders, notifiers) go first, then the stores they used.
AppScope::~AppScope() {
    delete _attachments;
    delete _probe;
    delete _shopScope;
    delete _network;
    delete _holds;
    delete _shops;
    delete _shopOptions;
    delete _shopFeatures;
    delete _catalog;
    delete _cartNotifier;
    delete _cart;
    delete _sessionNotifier;
    delete _session;
    delete _api;
}

SpeechEngine& AppScope::speechEngine() {
    if (!_speech) {
        _speech = std::make_unique<SystemSpeechEngine>();
    }
    return *_speech;
}

PaymentVoice& AppScope::paymentVoice() {
    if (!_voice) {
        _voice = std::make_unique<PaymentVoice>(speechEngine());
    }
    return *_voice;
}

VoicePreference& AppScope::voicePreference() {
    return *_voicePreference;
}
