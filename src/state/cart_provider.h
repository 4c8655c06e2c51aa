#pragma once

#include "state/state_holder.h"

struct CartState;

// The shared cart. Changed only through CartNotifier; include state/cart_state.h to read it.
using CartProvider = StateHolder<CartState>;
