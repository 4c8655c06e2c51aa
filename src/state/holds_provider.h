#pragma once

#include "data/models/pos_hold.h"
#include "state/async_holder.h"

#include <QList>

class ApiClient;

// The held orders of the current shop and store, loaded when first watched (the cart pane
// counts them on its "取单" button). Invalidated by a hold, a void, the hold box's refresh
// and retry, a checkout and a store switch; dropped with its shop or operator
// (state/shop_scope.h).
class HoldsProvider : public AsyncHolder<QList<PosHold>> {
public:
    explicit HoldsProvider(ApiClient& api, QObject* parent = nullptr);
};
