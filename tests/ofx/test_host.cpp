/*
 * Runs OpenFX plug-ins against in-memory pictures so tests can drive them frame by frame. Plugins
 * fills the library's global cache, Host answers suite and threading calls, and newInstance builds
 * an Instance whose clips and parameters read straight from its public fields. A test sets those
 * fields, then calls render, which creates the effect on first use, settles clip preferences,
 * prepares the output picture and runs the render actions. During those actions the plug-in's
 * image requests arrive at Clip::getImage, and its messages to the effect collect in
 * Instance::messages.
 */
#include "tests/ofx/test_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include <ofxMultiThread.h>

namespace splintra::ofxtest {

namespace {

using OFX::Host::ImageEffect::ClipDescriptor;
using OFX::Host::ImageEffect::ClipInstance;

// Text beyond 1023 characters is cut off, since the buffer also holds the terminator. The argument
// list is used up here, so a caller can't format from it a second time.
std::string formatted(const char *format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// One class serves both source and output, telling them apart with isOutput(). It keeps no state
// but the effect pointer, so a field changed on the Instance shows at the next query.
class Clip : public ClipInstance {
public:
    Clip(Instance *effect, ClipDescriptor &desc) : ClipInstance(effect, desc), effect_(effect) {}

    // The result is a reference, so the fallback needs static storage to outlive the call. The
    // output clip reports the source's depth too, as there is no isOutput() test here.
    const std::string &getUnmappedBitDepth() const override {
        static const std::string none = kOfxBitDepthNone;
        return effect_->source_connected ? effect_->source_depth : none;
    }
    const std::string &getUnmappedComponents() const override {
        static const std::string none = kOfxImageComponentNone;
        return effect_->source_connected ? effect_->source_components : none;
    }
    const std::string &getPremult() const override {
        static const std::string v = kOfxImageUnPreMultiplied;
        return v;
    }
    double getAspectRatio() const override { return 1; }
    double getFrameRate() const override { return effect_->frame_rate; }
    // The 0 to 1000 range matches the Instance's effect duration and timeline bounds; change them
    // together.
    void getFrameRange(double &start, double &end) const override { start = 0, end = 1000; }
    const std::string &getFieldOrder() const override {
        static const std::string v = kOfxImageFieldNone;
        return v;
    }
    // The output counts as connected even when a test unplugs the source.
    bool getConnected() const override { return isOutput() || effect_->source_connected; }
    double getUnmappedFrameRate() const override { return effect_->frame_rate; }
    void getUnmappedFrameRange(double &start, double &end) const override { start = 0, end = 1000; }
    bool getContinuousSamples() const override { return false; }
    // Both clips share source_rod; only the source's collapses to an empty rectangle when
    // disconnected.
    OfxRectD getRegionOfDefinition(OfxTime) const override {
        if (isOutput()) return effect_->source_rod;
        return effect_->source_connected ? effect_->source_rod : OfxRectD{0, 0, 0, 0};
    }

    // The region asked for is ignored: the image covers the picture's full bounds. The result is
    // nullptr when the source is disconnected, has no callback, or its callback returns nullptr
    // for this time.
    OFX::Host::ImageEffect::Image *getImage(OfxTime time, const OfxRectD *) override {
        Picture *p = nullptr;
        if (isOutput()) {
            p = &effect_->output;
        } else if (effect_->source_connected && effect_->source) {
            // The source callback yields a const picture, while the image constructor takes a
            // writable pointer to the pixels.
            p = const_cast<Picture *>(effect_->source(time));
        }
        if (!p) return nullptr;
        // The casts drop fractions toward zero, so an edge at 10.7 becomes 10 and one at -0.5
        // becomes 0.
        const OfxRectI rod{static_cast<int>(effect_->source_rod.x1), static_cast<int>(effect_->source_rod.y1),
                           static_cast<int>(effect_->source_rod.x2), static_cast<int>(effect_->source_rod.y2)};
        // The image gets a pointer to the picture's own bytes, so the picture must not be freed or
        // resized while the plug-in holds the image. The last argument builds its identifier from
        // clip name and time.
        auto *image = new OFX::Host::ImageEffect::Image(*this, 1, 1, p->data.data(), p->bounds, rod, p->rowbytes,
                                                         kOfxImageFieldNone, getName() + std::to_string(time));
        // The image's own depth and components are the picture's, so a test
        // can hand the plug-in one it does not take.
        image->setStringProperty(kOfxImageEffectPropPixelDepth, p->depth);
        image->setStringProperty(kOfxImageEffectPropComponents, p->components);
        return image;
    }

private:
    Instance *effect_;
};

// Ties a library parameter to its entry in Instance::values, so a test and the plug-in read and
// write the same Keyed.
template <class Base>
class KeyedParam : public Base {
public:
    // Indexing the map creates a missing entry. Its reference survives later insertions, but
    // erasing the entry would leave it dangling.
    KeyedParam(Instance *effect, const std::string &name, OFX::Host::Param::Descriptor &d)
        : Base(d, effect), value_(effect->values[name]) {
        // The descriptor's default replaces any constant already stored under this name, while
        // keys stay. Constants must therefore be set after the parameter exists.
        value_.value = d.getProperties().getIntProperty(kOfxParamPropDefault);
    }

protected:
    Keyed &value_;
};

// Integer and choice parameters hold an int each.
template <class Base>
class IntParam : public KeyedParam<Base> {
public:
    using KeyedParam<Base>::KeyedParam;
    // Without a time, the value is read at time 0, so keys take precedence over the constant here
    // as well.
    OfxStatus get(int &v) override { return v = this->value_.at(0), kOfxStatOK; }
    OfxStatus get(OfxTime t, int &v) override { return v = this->value_.at(t), kOfxStatOK; }
    // This changes only the constant, which stays hidden from both getters as long as there are
    // keys.
    OfxStatus set(int v) override { return this->value_.value = v, kOfxStatOK; }
    // A second set at the same time replaces the key there.
    OfxStatus set(OfxTime t, int v) override { return this->value_.keys[t] = v, kOfxStatOK; }
};
using IntegerParam = IntParam<OFX::Host::Param::IntegerInstance>;
using ChoiceParam = IntParam<OFX::Host::Param::ChoiceInstance>;

// The value lives in the same int storage: true is stored as 1, and any nonzero int reads back as
// true.
class BooleanParam : public KeyedParam<OFX::Host::Param::BooleanInstance> {
public:
    using KeyedParam::KeyedParam;
    OfxStatus get(bool &v) override { return v = value_.at(0) != 0, kOfxStatOK; }
    OfxStatus get(OfxTime t, bool &v) override { return v = value_.at(t) != 0, kOfxStatOK; }
    OfxStatus set(bool v) override { return value_.value = v, kOfxStatOK; }
    OfxStatus set(OfxTime t, bool v) override { return value_.keys[t] = v, kOfxStatOK; }
};

// Each thread has its own copy of these two. Only workers started by Host::multiThread set them,
// so other threads keep false and report index 0.
thread_local unsigned spawned_index = 0;
thread_local bool spawned = false;

}  // namespace

// With keys 10→1 and 20→2, times 5, 10 and 19 give 1, while 20 and 25 give 2: a key applies from
// its own time on, and the first also covers everything before it.
int Keyed::at(double time) const {
    auto after = keys.upper_bound(time);
    // With no keys, begin() equals end(), so this return must come before the next line
    // dereferences the iterator.
    if (keys.empty()) return value;
    if (after == keys.begin()) return after->second;
    return std::prev(after)->second;
}

// RGBA float gives 4 * 4 = 16 and RGB short 3 * 2 = 6. Unrecognized components count as one
// channel, and an unrecognized depth as four bytes.
int Picture::pixel_bytes() const {
    const int channels = components == kOfxImageComponentRGBA ? 4 : components == kOfxImageComponentRGB ? 3 : 1;
    const int bytes = depth == kOfxBitDepthByte ? 1 : depth == kOfxBitDepthShort || depth == kOfxBitDepthHalf ? 2 : 4;
    return channels * bytes;
}

// Components stay at their RGBA default. Bounds must not be inverted, because a negative size
// would turn huge in the unsigned product below.
Picture Picture::make(const std::string &depth, OfxRectI bounds, int padding) {
    Picture p;
    p.depth = depth;
    p.bounds = bounds;
    // Depth and bounds must already be set, as both feed this sum. A byte picture 10 wide with
    // padding 8 gets 10 * 4 + 8 = 48 bytes per row.
    p.rowbytes = p.width() * p.pixel_bytes() + padding;
    p.data.assign(static_cast<std::size_t>(p.rowbytes) * static_cast<std::size_t>(p.height()), 0);
    return p;
}

// These properties are what a plug-in sees when it asks what the host can do. Where a property
// holds several values, the last argument is the index, so the API version reads 1, 4.
Host::Host() {
    _properties.setStringProperty(kOfxPropName, "net.splintra.testhost");
    _properties.setStringProperty(kOfxPropLabel, "Splintra test host");
    _properties.setIntProperty(kOfxPropAPIVersion, 1, 0);
    _properties.setIntProperty(kOfxPropAPIVersion, 4, 1);
    _properties.setIntProperty(kOfxImageEffectHostPropIsBackground, 1);
    _properties.setIntProperty(kOfxImageEffectPropSupportsOverlays, 0);
    _properties.setIntProperty(kOfxImageEffectPropSupportsMultiResolution, 1);
    _properties.setIntProperty(kOfxImageEffectPropSupportsTiles, 1);
    _properties.setIntProperty(kOfxImageEffectPropTemporalClipAccess, 0);
    _properties.setStringProperty(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA, 0);
    _properties.setStringProperty(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGB, 1);
    _properties.setStringProperty(kOfxImageEffectPropSupportedComponents, kOfxImageComponentAlpha, 2);
    _properties.setStringProperty(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter, 0);
    _properties.setStringProperty(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextGeneral, 1);
    _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthByte, 0);
    _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthShort, 1);
    _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthFloat, 2);
    // Plug-ins are told that clips can't differ in depth, in line with Clip reporting the source's
    // depth for the output too.
    _properties.setIntProperty(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    _properties.setIntProperty(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    _properties.setIntProperty(kOfxImageEffectPropSetableFrameRate, 0);
    _properties.setIntProperty(kOfxImageEffectPropSetableFielding, 0);
    _properties.setIntProperty(kOfxParamHostPropSupportsChoiceAnimation, 1);
    _properties.setIntProperty(kOfxParamHostPropSupportsBooleanAnimation, 1);
    _properties.setIntProperty(kOfxParamHostPropMaxParameters, -1);
    _properties.setIntProperty(kOfxParamHostPropMaxPages, 0);
}

// The object is this namespace's Instance, so a test may cast the result down to reach fields such
// as source and values.
OFX::Host::ImageEffect::Instance *Host::newInstance(void *, OFX::Host::ImageEffect::ImageEffectPlugin *plugin,
                                                    OFX::Host::ImageEffect::Descriptor &desc,
                                                    const std::string &context) {
    return new Instance(plugin, desc, context);
}

OFX::Host::ImageEffect::Descriptor *Host::makeDescriptor(OFX::Host::ImageEffect::ImageEffectPlugin *plugin) {
    return new OFX::Host::ImageEffect::Descriptor(plugin);
}
OFX::Host::ImageEffect::Descriptor *Host::makeDescriptor(const OFX::Host::ImageEffect::Descriptor &rootContext,
                                                         OFX::Host::ImageEffect::ImageEffectPlugin *plug) {
    return new OFX::Host::ImageEffect::Descriptor(rootContext, plug);
}
OFX::Host::ImageEffect::Descriptor *Host::makeDescriptor(const std::string &bundlePath,
                                                         OFX::Host::ImageEffect::ImageEffectPlugin *plug) {
    return new OFX::Host::ImageEffect::Descriptor(bundlePath, plug);
}

// Turning serve_multithread off hides the suite at any version, which lets a test see how a
// plug-in copes without it. Other suites come from the library.
const void *Host::fetchSuite(const char *suiteName, int suiteVersion) {
    if (!serve_multithread && std::string(suiteName) == kOfxMultiThreadSuite) return nullptr;
    return OFX::Host::ImageEffect::Host::fetchSuite(suiteName, suiteVersion);
}

// Messages sent to the host rather than to an effect are accepted and dropped; Instance::vmessage
// is the one that records.
OfxStatus Host::vmessage(const char *, const char *, const char *, va_list) { return kOfxStatOK; }
OfxStatus Host::setPersistentMessage(const char *, const char *, const char *, va_list) { return kOfxStatOK; }
OfxStatus Host::clearPersistentMessage() { return kOfxStatOK; }

// Runs func once per index and returns when all are done, so customArg need only live for the
// call. For n = 4, three new threads take indices 1 to 3 and the caller takes 0. The requested
// count is used as given, not capped at threads.
OfxStatus Host::multiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void *customArg) {
    ++multithread_calls;
    const unsigned n = nThreads == 0 ? 1 : nThreads;
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < n; ++i)
        workers.emplace_back([=] {
            // Set before func runs, so index queries made inside it see this worker's number.
            spawned = true;
            spawned_index = i;
            func(i, n, customArg);
        });
    func(0, n, customArg);
    // Destroying a std::thread that has not been joined would terminate the process.
    for (std::thread &t : workers) t.join();
    return kOfxStatOK;
}
OfxStatus Host::multiThreadNumCPUS(unsigned int *nCPUs) const { return *nCPUs = threads, kOfxStatOK; }
OfxStatus Host::multiThreadIndex(unsigned int *threadIndex) const {
    return *threadIndex = spawned ? spawned_index : 0, kOfxStatOK;
}
int Host::multiThreadIsSpawnedThread() const { return spawned ? 1 : 0; }
// The handle is the mutex's own address. Being recursive, it lets the owning thread lock again,
// with one unlock due per lock; the requested initial lock count is ignored.
OfxStatus Host::mutexCreate(OfxMutexHandle *mutex, int) {
    *mutex = reinterpret_cast<OfxMutexHandle>(new std::recursive_mutex);
    return kOfxStatOK;
}
// No thread may still hold the mutex at this point.
OfxStatus Host::mutexDestroy(const OfxMutexHandle mutex) {
    delete reinterpret_cast<std::recursive_mutex *>(mutex);
    return kOfxStatOK;
}
OfxStatus Host::mutexLock(const OfxMutexHandle mutex) {
    reinterpret_cast<std::recursive_mutex *>(mutex)->lock();
    return kOfxStatOK;
}
OfxStatus Host::mutexUnLock(const OfxMutexHandle mutex) {
    reinterpret_cast<std::recursive_mutex *>(mutex)->unlock();
    return kOfxStatOK;
}
// Failure is a normal answer when another thread holds the lock; the owning thread can succeed
// again.
OfxStatus Host::mutexTryLock(const OfxMutexHandle mutex) {
    return reinterpret_cast<std::recursive_mutex *>(mutex)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

Plugins::Plugins(Host &host) : cache_(std::make_unique<OFX::Host::ImageEffect::PluginCache>(host)) {
    OFX::Host::PluginCache *global = OFX::Host::PluginCache::getPluginCache();
    global->setCacheVersion("splintra-test-host-1");
    // The image effect cache must be registered before the scan, so that the scan has a handler
    // for the bundles it finds.
    cache_->registerInCache(*global);
    global->scanPluginFiles();
}

// This body runs before cache_ is destroyed, so the global cache is cleared while the cache
// registered with it still exists.
Plugins::~Plugins() { OFX::Host::PluginCache::clearPluginCache(); }

OFX::Host::ImageEffect::ImageEffectPlugin *Plugins::find(const std::string &id) { return cache_->getPluginById(id); }

const std::vector<OFX::Host::ImageEffect::ImageEffectPlugin *> &Plugins::all() const { return cache_->getPlugins(); }

// The final false marks the instance as non-interactive.
Instance::Instance(OFX::Host::ImageEffect::ImageEffectPlugin *plugin, OFX::Host::ImageEffect::Descriptor &desc,
                   const std::string &context)
    : OFX::Host::ImageEffect::Instance(plugin, desc, context, false) {}

const std::string &Instance::getDefaultOutputFielding() const {
    static const std::string v = kOfxImageFieldNone;
    return v;
}

ClipInstance *Instance::newClipInstance(OFX::Host::ImageEffect::Instance *, ClipDescriptor *descriptor, int) {
    return new Clip(this, *descriptor);
}

// The lock allows posting from several render threads at once. Tests read messages without it, so
// they should do so only after render returns. A null type is stored as an empty string.
OfxStatus Instance::vmessage(const char *type, const char *, const char *format, va_list args) {
    std::lock_guard lock(messages_mutex_);
    messages.push_back({type ? type : "", formatted(format, args)});
    return kOfxStatOK;
}
// Persistent messages join the same list, and clearing them does not remove them from it.
OfxStatus Instance::setPersistentMessage(const char *type, const char *id, const char *format, va_list args) {
    return vmessage(type, id, format, args);
}
OfxStatus Instance::clearPersistentMessage() { return kOfxStatOK; }

// The project is the source's rectangle. For corners (10, 20) and (110, 70), size is 100 by 50,
// offset is (10, 20) and extent is (110, 70), the far corner rather than a size.
void Instance::getProjectSize(double &x, double &y) const {
    x = source_rod.x2 - source_rod.x1;
    y = source_rod.y2 - source_rod.y1;
}
void Instance::getProjectOffset(double &x, double &y) const {
    x = source_rod.x1;
    y = source_rod.y1;
}
void Instance::getProjectExtent(double &x, double &y) const {
    x = source_rod.x2;
    y = source_rod.y2;
}

// Groups and pages hold no value, so they use the library's classes directly. Any type not listed,
// such as a double, yields nullptr.
OFX::Host::Param::Instance *Instance::newParam(const std::string &name, OFX::Host::Param::Descriptor &d) {
    const std::string &type = d.getType();
    if (type == kOfxParamTypeInteger) return new IntegerParam(this, name, d);
    if (type == kOfxParamTypeChoice) return new ChoiceParam(this, name, d);
    if (type == kOfxParamTypeBoolean) return new BooleanParam(this, name, d);
    if (type == kOfxParamTypeGroup) return new OFX::Host::Param::GroupInstance(d, this);
    if (type == kOfxParamTypePage) return new OFX::Host::Param::PageInstance(d, this);
    return nullptr;
}

OfxStatus Instance::render(double time, OfxRectI window, const OfxRectI *output_bounds, int padding) {
    // Runs until it has succeeded once; after a failure the next render starts these steps again.
    // Later changes to source_depth do not trigger new clip preferences here.
    if (!created_) {
        const OfxStatus created = createInstanceAction();
        // The default reply means the plug-in did not handle the action, which is no error.
        if (created != kOfxStatOK && created != kOfxStatReplyDefault) return created;
        if (!getClipPreferences()) return kOfxStatFailed;
        created_ = true;
    }
    // A new image only when its shape changes, as a host reuses its buffers.
    const std::string &depth = getClip(kOfxImageEffectOutputClipName)->getPixelDepth();
    const OfxRectI bounds = output_bounds ? *output_bounds : window;
    // An empty picture that serves only to give the bytes per pixel at this depth.
    const Picture shape = Picture::make(depth, {0, 0, 0, 0}, 0);
    // Comparing raw bytes works because OfxRectI is four ints without gaps. The row length check
    // catches a change in padding alone.
    if (output.depth != depth || std::memcmp(&output.bounds, &bounds, sizeof bounds) != 0 ||
        output.rowbytes != (bounds.x2 - bounds.x1) * shape.pixel_bytes() + padding || output.data.empty()) {
        output = Picture::make(depth, bounds, padding);
        // Only a new buffer is filled. A reused one keeps the previous render's pixels, and
        // changing output_fill alone does not repaint it.
        std::fill(output.data.begin(), output.data.end(), output_fill);
    }
    const OfxPointD scale{1, 1};
    // The sequence covers the single frame at time. If beginning it fails, neither the render nor
    // the end action is sent.
    OfxStatus status = beginRenderAction(time, time, 1, false, scale, true, false);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault) return status;
    status = renderAction(time, kOfxImageFieldNone, window, scale, true, false, false);
    // Sent even when the render failed, to close the sequence begun above. Its own status is
    // dropped so the caller gets the render's.
    endRenderAction(time, time, 1, false, scale, true, false);
    return status;
}

}  // namespace splintra::ofxtest
