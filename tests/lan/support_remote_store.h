#pragma once
// What a test reaches of a RemoteStore beyond its public surface.

#include "lan/remote_store.h"

namespace lan {

class RemoteStoreTesting {
public:
    // One download, raising the error that prefetch only lists.
    static void download(RemoteStore& store, const QString& rel, const QString& dst) { store._download(rel, dst); }
};

} // namespace lan
