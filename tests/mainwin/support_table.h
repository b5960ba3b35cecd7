#pragma once
// A temporary program folder with a ledger and fresh window settings, and the
// store double the table tests fail calls through.

#include "../storage/support_ledger.h"
#include "support_doubles.h"

#include "mainwin/settings.h"

#include <memory>

namespace test_support {

// A fresh program folder with its ledger and settings.
struct TableLedger : Ledger {
    explicit TableLedger(const QString& account = QStringLiteral("测试"))
        : Ledger(account)
    {
        mainwin::reset_settings();
    }
    ~TableLedger() { mainwin::reset_settings(); }
};

// A local store whose failures are plain store errors naming the call.
inline std::shared_ptr<StoreDouble> flaky_store()
{
    auto store = std::make_shared<StoreDouble>(false);
    store->kind = StoreDouble::Kind::Other;
    store->other_text = QStringLiteral("测试让 %1 失败");
    return store;
}

} // namespace test_support
