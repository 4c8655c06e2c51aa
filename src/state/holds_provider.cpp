/*
 * Each load reads the held orders through a new PosHoldRepository.
 */
#include "state/holds_provider.h"

#include "data/repositories/pos_hold_repository.h"

HoldsProvider::HoldsProvider(ApiClient& api, QObject* parent)
    : AsyncHolder<QList<PosHold>>([&api] { return PosHoldRepository(api).list(); }, parent) {}
