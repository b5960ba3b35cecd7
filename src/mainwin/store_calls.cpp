/*
 * Holds the shared store and error handler; is_remote asks the store directly, so one must be set.
 */
#include "mainwin/store_calls.h"

#include "storage/store.h"

namespace mainwin {

StoreCalls::StoreCalls(std::shared_ptr<storage::DataStore> store, ErrorHandler on_error)
    : m_store(std::move(store))
    , m_on_error(std::move(on_error))
{
}

bool StoreCalls::is_remote() const
{
    return m_store->is_remote();
}

} // namespace mainwin
