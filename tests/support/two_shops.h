/*
 * Scripts a FakeService as a multi-shop merchant backend for tests in which two operators act side
 * by side. Every handler registered by `script` shares one State through a shared_ptr, so the
 * test's calls to `move`, `grant`, `slow`, `addStore` and the fail switches change later answers
 * at once. Each handler first resolves the bearer token to the operator's current shop, and
 * answers 401 for a token with no shop (the store list answers 500 instead). The token-to-shop
 * map, the grants and the store bookings can be changed both by the test and by the switch
 * endpoints, all under the State mutex.
 */
#pragma once

#include "support/fake_service.h"

#include <nlohmann/json.hpp>

#include <QList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What one shop has on the service.
struct ShopFixture {
    // Shop id; it also seeds the ids of this shop's holds and checkout, e.g. id 2 gives holds 201
    // and 202 and checkout 2001.
    qint64 id;
    const char* name;
    qint64 productId;
    const char* productName;
    const char* price;
    qint64 storeId;
    const char* storeName;
    // How many held orders the hold list returns for this shop, each one unit of its single
    // product.
    int holds;
    // Returned as the shop feature `pos_wx_pay_mode`.
    const char* wxPayMode;
};

// The two shops differ in every field, so an answer carrying the wrong shop's name, product,
// price, store, hold count or pay mode is told apart.
inline const ShopFixture kFirstShop{1,   "一号店", 11, "一号店可乐", "3.50",
                                    101, "东门店", 1,  "scan"};
inline const ShopFixture kSecondShop{2,   "二号店", 21, "二号店薯片", "8.00",
                                     201, "西门店", 2,  "manual"};

// Two operators on one service double: account "a" signs in with token "ta" and works for
// the first shop, "b" with "tb" for the second. Every shop-scoped answer (catalogue, stores,
// holds, features, shop list, checkout) follows the shop of the token that asked, so a
// request made for the wrong shop shows in what comes back and in what was recorded.
// An operator may switch to the shops granted (switch_shop moves the token's shop) and to
// the stores of the shop (switch_sub_shop).
class TwoShops {
public:
    // At the start each token works for, and is granted, only its own shop; `grant` widens that.
    explicit TwoShops(FakeService& service) : _state(std::make_shared<State>()) {
        _state->shopOf["ta"] = kFirstShop;
        _state->shopOf["tb"] = kSecondShop;
        _state->granted["ta"] = {kFirstShop};
        _state->granted["tb"] = {kSecondShop};
        script(service);
    }

    // The operator of `token` now works for `shop` (a shop switch on the service).
    void move(const std::string& token, const ShopFixture& shop) {
        // No grant check is made here, unlike the switch_shop endpoint.
        std::lock_guard lock(_state->mutex);
        _state->shopOf[token] = shop;
    }
    // Every shop-scoped answer for `shop` waits this long first.
    void slow(const ShopFixture& shop, std::chrono::milliseconds delay) {
        std::lock_guard lock(_state->mutex);
        // Keyed by shop id, so the delay follows whichever token currently works for that shop.
        _state->delayOf[shop.id] = delay;
    }
    // The store list answers 500 while set.
    void failStores(bool fail) { _state->failStores = fail; }
    // The profile answers 500 while set.
    void failProfile(bool fail) { _state->failProfile = fail; }
    // The operator of `token` may also switch to `shop`, which the shop list then offers
    // after the current one.
    void grant(const std::string& token, const ShopFixture& shop) {
        // Appended in call order, which is also the order the shop list shows extra shops in.
        std::lock_guard lock(_state->mutex);
        _state->granted[token].push_back(shop);
    }
    // `shop` has one more store besides its own.
    void addStore(const ShopFixture& shop, qint64 id, const std::string& name) {
        std::lock_guard lock(_state->mutex);
        // Added after the shop's own store, so a store switch can then pick it.
        _state->extraStores[shop.id].emplace_back(id, name);
    }
    // The store `token` is booked to in `shop`.
    qint64 storeOf(const std::string& token, const ShopFixture& shop) {
        std::lock_guard lock(_state->mutex);
        // The shop's own store until a switch_sub_shop for this token and shop has been recorded.
        return _state->storeFor(token, shop);
    }

    // The single catalogue product of `shop`, served by the product list.
    static nlohmann::json product(const ShopFixture& shop) {
        return {{"id", shop.productId},
                {"name", shop.productName},
                {"sales_price", shop.price},
                {"stock_managed", false}};
    }

private:
    // Shared by every handler and by the test thread; the maps are guarded by `mutex`, while the
    // two fail switches are atomics read without it.
    struct State {
        std::mutex mutex;
        std::map<std::string, ShopFixture> shopOf;
        std::map<qint64, std::chrono::milliseconds> delayOf;
        std::map<std::string, std::vector<ShopFixture>> granted;
        std::map<qint64, std::vector<std::pair<qint64, std::string>>> extraStores;
        // Keyed by token and shop id, so a store chosen in one shop is kept when the operator
        // switches to another shop and back.
        std::map<std::pair<std::string, qint64>, qint64> storeOf;
        std::atomic<bool> failStores{false};
        std::atomic<bool> failProfile{false};

        // Takes what follows the "Bearer " prefix; a header without that prefix yields an empty
        // token.
        static std::string tokenOf(const RecordedRequest& request) {
            const std::string header = request.header("authorization");
            const std::string prefix = "Bearer ";
            return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
        }

        // The shop of the request's token; none for an unknown token.
        std::optional<ShopFixture> shopFor(const RecordedRequest& request) {
            // Takes the mutex itself, so callers must call it before locking; the mutex is not
            // recursive.
            std::lock_guard lock(mutex);
            const auto found = shopOf.find(tokenOf(request));
            if (found == shopOf.end()) {
                return std::nullopt;
            }
            return found->second;
        }

        // Called with the mutex held.
        std::vector<std::pair<qint64, std::string>> storesOf(const ShopFixture& shop) {
            // The shop's own store always comes first, followed by stores added with `addStore`.
            std::vector<std::pair<qint64, std::string>> stores{{shop.storeId, shop.storeName}};
            const auto extra = extraStores.find(shop.id);
            if (extra != extraStores.end()) {
                stores.insert(stores.end(), extra->second.begin(), extra->second.end());
            }
            return stores;
        }
        qint64 storeFor(const std::string& token, const ShopFixture& shop) {
            // Falls back to the shop's own store id, e.g. 101 for the first shop until a switch.
            const auto found = storeOf.find({token, shop.id});
            return found == storeOf.end() ? shop.storeId : found->second;
        }

        // Locks by itself, like `shopFor`; zero when no delay was set.
        std::chrono::milliseconds delayFor(qint64 shop) {
            std::lock_guard lock(mutex);
            const auto found = delayOf.find(shop);
            return found == delayOf.end() ? std::chrono::milliseconds(0) : found->second;
        }
    };

    using Answer = std::function<nlohmann::json(const ShopFixture&)>;

    // Registers a shop-scoped route whose JSON body is built by `answer` from the asking token's
    // current shop.
    void serve(FakeService& service, const std::string& method, const std::string& path,
               Answer answer) {
        std::shared_ptr<State> state = _state;
        // The handler captures its own copy of the shared_ptr, so State stays alive for as long as
        // the service keeps the handler.
        service.on(method, path, [state, answer](const RecordedRequest& request) {
            const auto shop = state->shopFor(request);
            if (!shop) {
                return Reply::json({{"code", 401}, {"msg", "unknown token"}}, 401);
            }
            // The shop is read once, so the body and the delay refer to the same shop even if a
            // `move` comes in meanwhile.
            Reply reply = Reply::envelope(answer(*shop));
            reply.delay = state->delayFor(shop->id);
            return reply;
        });
    }

    void script(FakeService& service) {
        // The token is "t" plus the account, e.g. "a" gives "ta"; an account other than "a" or "b"
        // gets a token that has no shop, so its later requests are refused.
        service.on("POST", "/api/merchant/v1/sessions", [](const RecordedRequest& request) {
            const std::string account = request.json.value("username", "");
            return Reply::envelope({{"token", "t" + account}});
        });
        service.on("POST", "/api/merchant/v1/sessions/logout", Reply::envelope(nullptr));
        std::shared_ptr<State> state = _state;
        service.on("GET", "/api/merchant/common/v1/admins/info",
                   [state](const RecordedRequest& request) {
                       const auto shop = state->shopFor(request);
                       if (!shop) {
                           return Reply::json({{"code", 401}, {"msg", "unknown token"}}, 401);
                       }
                       // Checked only after the token resolves, so an unknown token still gets 401
                       // while the failure is set.
                       if (state->failProfile) {
                           return Reply{.status = 500, .body = "down"};
                       }
                       Reply reply = Reply::envelope(
                           {{"name", std::string(shop->name) + "收银员"},
                            {"current_shop", {{"id", shop->id}, {"name", shop->name}}}});
                       reply.delay = state->delayFor(shop->id);
                       return reply;
                   });
        // The current shop leads the list; granted shops follow unless they are the current one,
        // so it never appears twice.
        service.on("GET", "/api/merchant/common/v1/shops", [state](const RecordedRequest& request) {
            const auto shop = state->shopFor(request);
            if (!shop) {
                return Reply::json({{"code", 401}, {"msg", "unknown token"}}, 401);
            }
            nlohmann::json list = nlohmann::json::array(
                {{{"id", shop->id}, {"name", shop->name}, {"business_modules", {"mall"}}}});
            // Locked only after `shopFor` has returned, since that call takes the same mutex.
            std::lock_guard lock(state->mutex);
            for (const ShopFixture& granted : state->granted[State::tokenOf(request)]) {
                if (granted.id != shop->id) {
                    list.push_back({{"id", granted.id},
                                    {"name", granted.name},
                                    {"business_modules", {"mall"}}});
                }
            }
            return Reply::envelope(list);
        });
        service.on("POST", "/api/merchant/common/v1/sessions/switch_shop",
                   [state](const RecordedRequest& request) {
                       const std::string token = State::tokenOf(request);
                       // A missing shop_id reads as 0, which matches no granted shop.
                       const qint64 id = request.json.value("shop_id", qint64(0));
                       std::lock_guard lock(state->mutex);
                       // Only a granted shop can be switched to; anything else falls through to
                       // the 40303 answer.
                       for (const ShopFixture& shop : state->granted[token]) {
                           if (shop.id == id) {
                               state->shopOf[token] = shop;
                               return Reply::envelope(nullptr);
                           }
                       }
                       return Reply::json({{"code", 40303}, {"msg", "无权切换到该店铺"}});
                   });
        const std::string mall = "/api/merchant/mall/v1";
        // Books the token to a store of its current shop, keyed by that shop; an unknown token or
        // a store outside the shop gets 40304.
        service.on("POST", mall + "/pos/switch_sub_shop", [state](const RecordedRequest& request) {
            const auto shop = state->shopFor(request);
            const qint64 id = request.json.value("sub_shop_id", qint64(0));
            std::lock_guard lock(state->mutex);
            if (shop) {
                for (const auto& store : state->storesOf(*shop)) {
                    if (store.first == id) {
                        state->storeOf[{State::tokenOf(request), shop->id}] = id;
                        return Reply::envelope(nullptr);
                    }
                }
            }
            return Reply::json({{"code", 40304}, {"msg", "门店不存在或不属于当前店铺"}});
        });
        serve(service, "GET", mall + "/mall_categories",
              [](const ShopFixture&) { return nlohmann::json::array(); });
        serve(service, "GET", mall + "/mall_products",
              [](const ShopFixture& shop) { return nlohmann::json::array({product(shop)}); });
        service.on("GET", mall + "/pos/sub_shops", [state](const RecordedRequest& request) {
            const auto shop = state->shopFor(request);
            // The store list answers 500 for an unknown token as well as while failing, not 401.
            if (!shop || state->failStores) {
                return Reply{.status = 500, .body = "down"};
            }
            nlohmann::json list = nlohmann::json::array();
            qint64 current = 0;
            {
                std::lock_guard lock(state->mutex);
                for (const auto& store : state->storesOf(*shop)) {
                    list.push_back({{"id", store.first}, {"name", store.second}});
                }
                // Read under the same lock as the list, so `current_sub_shop_id` always names a
                // store in `list`.
                current = state->storeFor(State::tokenOf(request), *shop);
            }
            Reply reply = Reply::envelope({{"current_sub_shop_id", current}, {"list", list}});
            // The delay is looked up after the lock is released, because `delayFor` takes the
            // mutex itself.
            reply.delay = state->delayFor(shop->id);
            return reply;
        });
        serve(service, "GET", mall + "/pos/holds", [](const ShopFixture& shop) {
            nlohmann::json list = nlohmann::json::array();
            // Hold ids are shop id times 100 plus the index: the first shop gives 101 with trade
            // number "H101", the second 201 and 202.
            for (int i = 1; i <= shop.holds; ++i) {
                // Appended, not "H" + …: GCC 12 at -O3 reads that as an overlapping copy.
                std::string tradeNo(1, 'H');
                tradeNo += std::to_string(shop.id * 100 + i);
                list.push_back({{"id", shop.id * 100 + i},
                                {"trade_no", tradeNo},
                                {"total_fee", shop.price},
                                {"item_count", 1},
                                {"items",
                                 {{{"mall_product_id", shop.productId},
                                   {"mall_product_name", shop.productName},
                                   {"fee", shop.price},
                                   {"quantity", 1}}}}});
            }
            return nlohmann::json{{"list", list}};
        });
        serve(service, "GET", mall + "/shop_features", [](const ShopFixture& shop) {
            return nlohmann::json{{"pos_wx_pay_mode", shop.wxPayMode}};
        });
        // The checkout id is shop id times 1000 plus one, e.g. 1001 and "PS1001" for the first
        // shop, whatever the request asks for.
        serve(service, "POST", mall + "/pos/checkout", [](const ShopFixture& shop) {
            return nlohmann::json{
                {"id", shop.id * 1000 + 1}, {"trade_no", "PS" + std::to_string(shop.id * 1000 + 1)},
                {"total_fee", shop.price},  {"pay_method", "cash"},
                {"need_pay", false},        {"status", "paid"}};
        });
        // Member prices, points and the like: nothing for either shop.
        service.on("GET", mall + "/*", Reply::envelope(nlohmann::json::array()));
    }

    std::shared_ptr<State> _state;
};

}  // namespace testsupport
