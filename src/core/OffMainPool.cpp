/*
 * Builds the pool on first use and never deletes it, so no destructor waits for its threads at
 * exit.
 */
#include "core/OffMainPool.h"

namespace tondra {

QThreadPool &offMainPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

} // namespace tondra
