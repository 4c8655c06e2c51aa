/*
 * Implements the liveness test and the latest-load ticket. A Liveness records its owner, the owner
 * as a sheet, and the generation's value when built. A ticket from begin stays current only while
 * that liveness holds and its number is still the newest.
 */
#include "features/common/async_kit.h"

#include "features/common/sheet_widget.h"

Liveness::Liveness(const QObject* owner, const Generation* generation)
    : _owner(owner),
      _sheet(qobject_cast<const SheetWidget*>(owner)),
      _generation(generation),
      _generationGiven(generation != nullptr),
      _taken(generation ? generation->value() : 0) {}

bool Liveness::alive() const {
    if (!_owner) {
        return false;
    }
    if (_sheet && _sheet->isClosed()) {
        return false;
    }
    // A generation given and since gone counts as moved on.
    if (_generationGiven && (!_generation || _generation->value() != _taken)) {
        return false;
    }
    return true;
}

bool LatestLoad::Ticket::current() const {
    return _liveness.alive() && _state->latest == _number;
}

bool LatestLoad::Ticket::take() const {
    if (!current()) {
        return false;
    }
    _state->stale = false;
    return true;
}

LatestLoad::Ticket LatestLoad::begin(const QObject* owner, const Generation* generation) {
    // The list is marked stale before the new number is handed out, so it stays stale from here
    // until this ticket's take clears the flag.
    _state->stale = true;
    return Ticket(Liveness(owner, generation), _state, ++_state->latest);
}
