#pragma once

#include "entry/raised_error.h"
#include "sdk/effect_sdk.h"
#include "sdk/float_worlds.h"

namespace splintra {

// Host suites for the length of one command: each is acquired on first use
// and released when the handler goes out of scope, on every way out.
class SuiteHandler {
public:
    explicit SuiteHandler(SPBasicSuite *basic) : basic_(basic) {}
    ~SuiteHandler() {
        for (const Slot *slot : {&ansi_, &iterate_, &float_worlds_, &world_layouts_})
            if (slot->suite != nullptr) basic_->ReleaseSuite(slot->name, slot->version);
    }
    SuiteHandler(const SuiteHandler &) = delete;
    SuiteHandler &operator=(const SuiteHandler &) = delete;

    // Required: a host without it fails the command.
    const PF_ANSICallbacksSuite1 &ansi() {
        const void *suite = get(ansi_);
        if (suite == nullptr) throw RaisedError{PF_Err_BAD_CALLBACK_PARAM};
        return *static_cast<const PF_ANSICallbacksSuite1 *>(suite);
    }
    // Optional: null when the host offers none or refuses, and the work then
    // runs on the calling thread.
    const PF_Iterate8Suite1 *iterate() { return static_cast<const PF_Iterate8Suite1 *>(get(iterate_)); }
    // Optional, and served only by the project's own hosts: null means no
    // world is float.
    const SplintraFloatWorldSuite1 *float_worlds() {
        return static_cast<const SplintraFloatWorldSuite1 *>(get(float_worlds_));
    }
    // Its second version, which also says how each world lies; null where
    // the host serves only the first.
    const SplintraFloatWorldSuite2 *world_layouts() {
        return static_cast<const SplintraFloatWorldSuite2 *>(get(world_layouts_));
    }

private:
    struct Slot {
        const char *name;
        int32 version;
        const void *suite = nullptr;  // set only once acquired
        bool tried = false;           // a refusal is not asked again
    };

    const void *get(Slot &slot) {
        if (!slot.tried && basic_ != nullptr) {
            slot.tried = true;
            const void *suite = nullptr;
            // A non-zero result means nothing was acquired, so nothing is released.
            if (basic_->AcquireSuite(slot.name, slot.version, &suite) == 0) slot.suite = suite;
        }
        return slot.suite;
    }

    SPBasicSuite *basic_;
    Slot ansi_{kPFANSISuite, kPFANSISuiteVersion1};
    Slot iterate_{kPFIterate8Suite, kPFIterate8SuiteVersion1};
    Slot float_worlds_{kSplintraFloatWorldSuite, kSplintraFloatWorldSuiteVersion1};
    Slot world_layouts_{kSplintraFloatWorldSuite, kSplintraFloatWorldSuiteVersion2};
};

}  // namespace splintra
