#pragma once

#include "entry/raised_error.h"
#include "sdk/effect_sdk.h"

namespace splintra {

// Host suites for the length of one command: each is acquired on first use
// and released when the handler goes out of scope, on every way out.
class SuiteHandler {
public:
    explicit SuiteHandler(SPBasicSuite *basic) : basic_(basic) {
        if (basic_ == nullptr) throw RaisedError{PF_Err_BAD_CALLBACK_PARAM};
    }
    ~SuiteHandler() {
        if (ansi_.suite != nullptr) basic_->ReleaseSuite(ansi_.name, ansi_.version);
    }
    SuiteHandler(const SuiteHandler &) = delete;
    SuiteHandler &operator=(const SuiteHandler &) = delete;

    const PF_ANSICallbacksSuite1 &ansi() { return *static_cast<const PF_ANSICallbacksSuite1 *>(get(ansi_)); }

private:
    struct Slot {
        const char *name;
        int32 version;
        const void *suite = nullptr;  // set only once acquired
    };

    const void *get(Slot &slot) {
        if (slot.suite == nullptr) {
            const void *suite = nullptr;
            // A non-zero result means nothing was acquired, so nothing is released.
            if (basic_->AcquireSuite(slot.name, slot.version, &suite) != 0 || suite == nullptr)
                throw RaisedError{PF_Err_BAD_CALLBACK_PARAM};
            slot.suite = suite;
        }
        return slot.suite;
    }

    SPBasicSuite *basic_;
    Slot ansi_{kPFANSISuite, kPFANSISuiteVersion1};
};

}  // namespace splintra
