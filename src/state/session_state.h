#pragma once

#include "data/models/admin_session.h"
#include "state/state_holder.h"

#include <optional>

struct SessionState {
    std::optional<AdminSession> admin;
    bool busy = false;   // a sign-in is under way
    bool ready = false;  // start-up has decided between sign-in page and workspace
    // Counts the sessions of the run: the same operator signing in again is a new one,
    // a profile reloaded within a session is not.
    quint64 signIn = 0;

    // Only the flags change; the operator is carried over.
    SessionState copyWith(std::optional<bool> newBusy = std::nullopt,
                          std::optional<bool> newReady = std::nullopt) const {
        return SessionState{admin, newBusy.value_or(busy), newReady.value_or(ready), signIn};
    }

    bool operator==(const SessionState&) const = default;
};

using SessionProvider = StateHolder<SessionState>;
