#pragma once

#include "core/api/api_client.h"

#include <QByteArray>

#include <optional>
#include <utility>

// The Idempotency-Key of a request that moves money, kept while the outcome of its last
// sending is unknown: the same request sent again goes under the same key, so a service that
// did it the first time answers with that instead of doing it twice. Any other request, or
// the same one after the service answered, gets a key of its own.
template <typename Request>
class UnsettledKey {
public:
    QByteArray keyFor(const Request& request) {
        if (!_request || !(*_request == request)) {
            _key = ApiClient::newIdempotencyKey();
        }
        return _key;
    }

    // The service answered: the next sending is a new request.
    void settle() { _request.reset(); }
    // No answer came back: `request` may have been carried out.
    void keepUnsettled(Request request) { _request = std::move(request); }

private:
    std::optional<Request> _request;
    QByteArray _key;
};
