#include "frei0r/iterate_suite.h"

#include <cstring>

namespace splintra::frei0r {

namespace {

thread_local host::ThreadPool *t_pool = nullptr;

PF_Err iterate_generic(A_long iterations, void *refcon, host::ThreadPool::Iteration fn) {
    if (fn == nullptr || iterations < 0) return PF_Err_BAD_CALLBACK_PARAM;
    host::ThreadPool *pool = t_pool;
    if (pool == nullptr) {
        for (A_long i = 0; i < iterations; ++i)
            if (const PF_Err err = fn(refcon, 0, i, iterations); err != PF_Err_NONE) return err;
        return PF_Err_NONE;
    }
    // A nested call from inside fn runs in turn instead of re-entering the pool.
    const PoolScope inner_calls_run_in_turn(nullptr);
    return pool->run(iterations, refcon, fn);
}

const PF_Iterate8Suite1 kIterateSuite{&iterate_generic};

SPErr acquire_suite(const char *name, int32 version, const void **suite) {
    if (name == nullptr || suite == nullptr || std::strcmp(name, kPFIterate8Suite) != 0 ||
        version != kPFIterate8SuiteVersion1)
        return 1;  // any non-zero result is a refusal
    *suite = &kIterateSuite;
    return 0;
}

SPErr release_suite(const char *name, int32 version) {
    return name != nullptr && std::strcmp(name, kPFIterate8Suite) == 0 && version == kPFIterate8SuiteVersion1 ? 0 : 1;
}

const SPBasicSuite kBasicSuite{&acquire_suite, &release_suite};

}  // namespace

// PF_InData holds a non-const pointer; nothing writes through it.
SPBasicSuite *basic_suite() { return const_cast<SPBasicSuite *>(&kBasicSuite); }

PoolScope::PoolScope(host::ThreadPool *pool) : previous_(t_pool) { t_pool = pool; }
PoolScope::~PoolScope() { t_pool = previous_; }

}  // namespace splintra::frei0r
