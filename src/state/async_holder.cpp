/*
 * Wakes the coroutines parked on a holder's next change, both when the holder announces a change
 * and when it is destroyed. Also turns a stored failure into the text shown to the cashier.
 */
#include "state/async_holder.h"

#include "core/api/api_exception.h"
#include "core/api/json_reader.h"

#include <utility>

AsyncHolderBase::~AsyncHolderBase() {
    // Whoever still waits learns that no value will come, and unwinds.
    const std::vector<Waiter> waiters = std::exchange(_waiters, {});
    for (const Waiter& waiter : waiters) {
        *waiter.alive = false;
        waiter.handle.resume();
    }
}

void AsyncHolderBase::_announce() {
    emit changed();
    // The list is taken out before anyone resumes, so a waiter that awaits again while resuming
    // joins a fresh list and is not resumed twice in this pass.
    const std::vector<Waiter> waiters = std::exchange(_waiters, {});
    for (const Waiter& waiter : waiters) {
        waiter.handle.resume();
    }
}

QString AsyncHolderBase::errorText(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& apiError) {
        return apiError.message();
    } catch (const JsonFormatError& formatError) {
        return formatError.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}
