#pragma once

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "support/async.h"
#include "support/fake_service.h"
#include "support/quiet_api.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <optional>

namespace testsupport {

// The service double and a signed-out client pointed at it, for a fixture to take in
// beside ::testing::Test (or a sheet host).
struct ServiceFixture {
    FakeService service;
    ApiClient api{AppConfig{service.qBaseUrl()}, [] { return std::optional<QString>(); }, quiet()};

    // What the call failed with. A call that succeeds fails the test and gives an error
    // whose message is "<no failure>".
    template <typename T>
    static ApiException failureOf(QCoro::Task<T>&& task) {
        try {
            await(std::move(task));
        } catch (const ApiException& error) {
            return error;
        }
        ADD_FAILURE() << "the call did not fail";
        return ApiException(QStringLiteral("<no failure>"));
    }
};

}  // namespace testsupport
