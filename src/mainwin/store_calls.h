#pragma once
// How the windows call the data store: a StoreError is handed to the owner's
// handler once and the call yields the failure marker, so the caller leaves
// its own data as it was. The records model, the main window and every window
// opened from it share this one road.

#include "storage/store_error.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace mainwin {

// What a call without a result yields when it succeeded.
struct StoreDone { };

// Disengaged (STORE_FAILED) when the store raised a StoreError, which has then
// been reported; engaged otherwise, also for legal empty results.
template <class R>
using StoreResult = std::optional<std::conditional_t<std::is_void_v<R>, StoreDone, R>>;
inline constexpr std::nullopt_t STORE_FAILED = std::nullopt;

class StoreCalls {
public:
    using ErrorHandler = std::function<void(const storage::StoreError&)>;

    StoreCalls() = default;
    // Without a handler a StoreError is not caught here and goes on to the caller.
    StoreCalls(std::shared_ptr<storage::DataStore> store, ErrorHandler on_error);

    const std::shared_ptr<storage::DataStore>& store() const { return m_store; }
    bool is_remote() const;
    // Where a window that calls the store itself hands its failures.
    const ErrorHandler& on_error() const { return m_on_error; }

    // Runs call(store).
    template <class F>
    auto operator()(F&& call) const -> StoreResult<std::invoke_result_t<F, storage::DataStore&>>
    {
        using R = std::invoke_result_t<F, storage::DataStore&>;
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<F>(call)(*m_store);
                return StoreDone {};
            } else {
                return std::forward<F>(call)(*m_store);
            }
        } catch (const storage::StoreError& error) {
            if (!m_on_error)
                throw;
            m_on_error(error);
            return STORE_FAILED;
        }
    }

private:
    std::shared_ptr<storage::DataStore> m_store;
    ErrorHandler m_on_error;
};

} // namespace mainwin
