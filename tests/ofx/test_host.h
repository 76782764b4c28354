// An OpenFX host for the tests, built on the standard's host support library:
// it finds bundles through its plug-in cache (OFX_PLUGIN_PATH), runs the
// description actions, and renders frames from pictures it holds, as a
// grading or compositing host would. Images are bottom-up, as OpenFX lays
// them out: a picture's row y (in pixel coordinates) is at
// data + (y - bounds.y1) * rowbytes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ofxCore.h>
#include <ofxImageEffect.h>

// The host support library's headers need each other in this order.
#include <ofxhBinary.h>
#include <ofxhPropertySuite.h>
#include <ofxhClip.h>
#include <ofxhParam.h>
#include <ofxhMemory.h>
#include <ofxhImageEffect.h>
#include <ofxhPluginAPICache.h>
#include <ofxhPluginCache.h>
#include <ofxhHost.h>
#include <ofxhImageEffectAPI.h>

namespace splintra::ofxtest {

struct Picture {
    std::string depth = kOfxBitDepthByte;  // kOfxBitDepthByte, Short or Float
    std::string components = kOfxImageComponentRGBA;
    OfxRectI bounds{0, 0, 0, 0};
    int rowbytes = 0;
    std::vector<unsigned char> data;

    // Zeroed pixels; padding bytes past each row's pixels.
    static Picture make(const std::string &depth, OfxRectI bounds, int padding = 0);
    int width() const { return bounds.x2 - bounds.x1; }
    int height() const { return bounds.y2 - bounds.y1; }
    int pixel_bytes() const;
    unsigned char *row(int y) { return data.data() + static_cast<std::ptrdiff_t>(y - bounds.y1) * rowbytes; }
    const unsigned char *row(int y) const {
        return data.data() + static_cast<std::ptrdiff_t>(y - bounds.y1) * rowbytes;
    }
};

class Instance;

// A control's value over time: a constant, or keys each held until the next.
struct Keyed {
    int value = 0;
    std::map<double, int> keys;
    int at(double time) const;
};

class Host : public OFX::Host::ImageEffect::Host {
public:
    Host();
    // Threads the multithread suite runs a call on; 0 serves no such suite.
    unsigned threads = 4;
    bool serve_multithread = true;
    std::atomic<int> multithread_calls{0};

    OFX::Host::ImageEffect::Instance *newInstance(void *clientData, OFX::Host::ImageEffect::ImageEffectPlugin *plugin,
                                                  OFX::Host::ImageEffect::Descriptor &desc,
                                                  const std::string &context) override;
    OFX::Host::ImageEffect::Descriptor *makeDescriptor(OFX::Host::ImageEffect::ImageEffectPlugin *plugin) override;
    OFX::Host::ImageEffect::Descriptor *makeDescriptor(const OFX::Host::ImageEffect::Descriptor &rootContext,
                                                       OFX::Host::ImageEffect::ImageEffectPlugin *plug) override;
    OFX::Host::ImageEffect::Descriptor *makeDescriptor(const std::string &bundlePath,
                                                       OFX::Host::ImageEffect::ImageEffectPlugin *plug) override;
    const void *fetchSuite(const char *suiteName, int suiteVersion) override;
    OfxStatus vmessage(const char *type, const char *id, const char *format, va_list args) override;
    OfxStatus setPersistentMessage(const char *type, const char *id, const char *format, va_list args) override;
    OfxStatus clearPersistentMessage() override;
    OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void *customArg) override;
    OfxStatus multiThreadNumCPUS(unsigned int *nCPUs) const override;
    OfxStatus multiThreadIndex(unsigned int *threadIndex) const override;
    int multiThreadIsSpawnedThread() const override;
    OfxStatus mutexCreate(OfxMutexHandle *mutex, int lockCount) override;
    OfxStatus mutexDestroy(const OfxMutexHandle mutex) override;
    OfxStatus mutexLock(const OfxMutexHandle mutex) override;
    OfxStatus mutexUnLock(const OfxMutexHandle mutex) override;
    OfxStatus mutexTryLock(const OfxMutexHandle mutex) override;
};

// The plug-ins the cache finds on OFX_PLUGIN_PATH. One per process: the
// host support library keeps its cache in a global.
class Plugins {
public:
    explicit Plugins(Host &host);
    ~Plugins();
    OFX::Host::ImageEffect::ImageEffectPlugin *find(const std::string &id);
    const std::vector<OFX::Host::ImageEffect::ImageEffectPlugin *> &all() const;

private:
    std::unique_ptr<OFX::Host::ImageEffect::PluginCache> cache_;
};

// Messages a plug-in posted, type and text.
struct Message {
    std::string type, text;
};

class Instance : public OFX::Host::ImageEffect::Instance {
public:
    Instance(OFX::Host::ImageEffect::ImageEffectPlugin *plugin, OFX::Host::ImageEffect::Descriptor &desc,
             const std::string &context);

    // What the source clip shows at a time (nullptr: no image there), and
    // whether it is connected at all.
    std::function<const Picture *(double time)> source;
    bool source_connected = true;
    OfxRectD source_rod{0, 0, 0, 0};
    std::string source_depth = kOfxBitDepthByte;
    std::string source_components = kOfxImageComponentRGBA;
    double frame_rate = 25;
    // The output image the host hands the plug-in; made by render(), every
    // byte set to output_fill, and kept while its shape stays.
    Picture output;
    unsigned char output_fill = 0;
    bool abort_render = false;
    std::vector<Message> messages;
    std::map<std::string, Keyed> values;  // by parameter name

    // Creation, clip preferences and one render of the window at a time;
    // returns the render action's status. output_bounds defaults to the window.
    OfxStatus render(double time, OfxRectI window, const OfxRectI *output_bounds = nullptr, int padding = 0);

    // OFX::Host::ImageEffect::Instance
    const std::string &getDefaultOutputFielding() const override;
    OFX::Host::ImageEffect::ClipInstance *newClipInstance(OFX::Host::ImageEffect::Instance *plugin,
                                                          OFX::Host::ImageEffect::ClipDescriptor *descriptor,
                                                          int index) override;
    OfxStatus vmessage(const char *type, const char *id, const char *format, va_list args) override;
    OfxStatus setPersistentMessage(const char *type, const char *id, const char *format, va_list args) override;
    OfxStatus clearPersistentMessage() override;
    int abort() override { return abort_render ? 1 : 0; }
    void getProjectSize(double &x, double &y) const override;
    void getProjectOffset(double &x, double &y) const override;
    void getProjectExtent(double &x, double &y) const override;
    double getProjectPixelAspectRatio() const override { return 1; }
    double getEffectDuration() const override { return 1000; }
    double getFrameRate() const override { return frame_rate; }
    double getFrameRecursive() const override { return 0; }
    void getRenderScaleRecursive(double &x, double &y) const override { x = y = 1; }
    OFX::Host::Param::Instance *newParam(const std::string &name, OFX::Host::Param::Descriptor &descriptor) override;
    OfxStatus editBegin(const std::string &) override { return kOfxStatOK; }
    OfxStatus editEnd() override { return kOfxStatOK; }
    void progressStart(const std::string &, const std::string &) override {}
    void progressEnd() override {}
    bool progressUpdate(double) override { return true; }
    double timeLineGetTime() override { return 0; }
    void timeLineGotoTime(double) override {}
    void timeLineGetBounds(double &t1, double &t2) override { t1 = 0, t2 = 1000; }

private:
    std::mutex messages_mutex_;
    bool created_ = false;
};

}  // namespace splintra::ofxtest
