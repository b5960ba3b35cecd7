#include "mainwin/store_calls.h"

namespace mainwin {

StoreCalls::StoreCalls(std::shared_ptr<storage::DataStore> store, ErrorHandler on_error)
    : m_store(std::move(store))
    , m_on_error(std::move(on_error))
{
}

} // namespace mainwin
