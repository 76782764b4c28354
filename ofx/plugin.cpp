// The OpenFX entry points: one image effect plug-in, its suites fetched on
// load, each action handed to the part that serves it. Nothing here throws
// into the host: every action returns a status.
#include <cstring>

#include "entry/identity.h"
#include "ofx/describe.h"
#include "ofx/render.h"

using namespace splintra::ofx;
using splintra::ofxplugin::Suites;

namespace {

// Turns the action names a host sends into calls on the effect's own functions. The host's table
// arrives through set_host, which has to run before the load action; load then fetches the suites
// into one shared record that each later call receives by reference. Unload empties that record,
// and the other actions are refused until it is filled again.
OfxHost *host = nullptr;
// Each instance keeps this record's address as its thread runner's context, so it must outlive
// them and stay in one place; handing create_instance a local copy would leave a dangling pointer.
Suites suites;

// The host returns an untyped pointer, so Suite has to be the struct that matches this name and
// version. A wrong pairing still compiles, then calls through the wrong layout.
template <class Suite>
const Suite *fetch(const char *name, int version) {
    return static_cast<const Suite *>(host->fetchSuite(host->host, name, version));
}

OfxStatus load() {
    if (!host) return kOfxStatErrMissingHostFeature;
    suites.property = fetch<OfxPropertySuiteV1>(kOfxPropertySuite, 1);
    suites.effect = fetch<OfxImageEffectSuiteV1>(kOfxImageEffectSuite, 1);
    suites.param = fetch<OfxParameterSuiteV1>(kOfxParameterSuite, 1);
    suites.threads = fetch<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
    suites.message = fetch<OfxMessageSuiteV2>(kOfxMessageSuite, 2);
    // The thread and message suites are not tested here because the render checks each before use:
    // it runs on the calling thread or posts nothing without them.
    if (!suites.property || !suites.effect || !suites.param) return kOfxStatErrMissingHostFeature;
    return kOfxStatOK;
}

OfxStatus main_entry(const char *action, const void *handle, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args) {
    using namespace splintra::ofxplugin;
    auto is = [action](const char *name) { return std::strcmp(action, name) == 0; };
    auto *effect = static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
    if (is(kOfxActionLoad)) return load();
    if (is(kOfxActionUnload)) {
        suites = {};
        return kOfxStatOK;
    }
    if (!suites.property) return kOfxStatErrMissingHostFeature;  // not loaded
    if (is(kOfxActionDescribe)) return describe(suites, effect);
    if (is(kOfxImageEffectActionDescribeInContext)) return describe_in_context(suites, effect);
    if (is(kOfxActionCreateInstance)) return create_instance(suites, effect);
    if (is(kOfxActionDestroyInstance)) return destroy_instance(suites, effect);
    if (is(kOfxImageEffectActionGetRegionsOfInterest)) return regions_of_interest(suites, effect, in_args, out_args);
    if (is(kOfxImageEffectActionRender)) return render(suites, effect, in_args);
    // Tells the host to do its default for an action not served here; this is not an error.
    return kOfxStatReplyDefault;
}

void set_host(OfxHost *h) { host = h; }

// Static, since OfxGetPlugin hands out its address and the host keeps using it.
OfxPlugin plugin{kOfxImageEffectPluginApi,
                 kOfxImageEffectPluginApiVersion,
                 splintra::ofxplugin::kPluginIdentifier,
                 SPLINTRA_VERSION_MAJOR,
                 SPLINTRA_VERSION_MINOR,
                 set_host,
                 main_entry};

}  // namespace

extern "C" {

#if defined(_WIN32)
#define SPLINTRA_OFX_EXPORT __declspec(dllexport)
#else
#define SPLINTRA_OFX_EXPORT __attribute__((visibility("default")))
#endif

SPLINTRA_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

SPLINTRA_OFX_EXPORT OfxPlugin *OfxGetPlugin(int nth) { return nth == 0 ? &plugin : nullptr; }

}  // extern "C"
