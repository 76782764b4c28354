// The host services a filter instance offers the render: a basic suite that
// serves the "PF Iterate8 Suite" on the instance's own threads.
#pragma once

#include "host/thread_pool.h"
#include "sdk/effect_sdk.h"

namespace splintra::frei0r {

// The basic suite to put in PF_InData. The suite's callbacks carry no
// context, so the pool of the render in progress is the one a PoolScope has
// named on the calling thread; with none, the iterations run in turn there.
SPBasicSuite *basic_suite();

class PoolScope {
public:
    explicit PoolScope(host::ThreadPool *pool);  // null: iterations run in turn
    ~PoolScope();
    PoolScope(const PoolScope &) = delete;
    PoolScope &operator=(const PoolScope &) = delete;

private:
    host::ThreadPool *previous_;
};

}  // namespace splintra::frei0r
