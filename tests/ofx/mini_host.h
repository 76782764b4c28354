// A small OpenFX host of the project's own, for Linux and Windows alike: the
// standard's host support library needs expat, which is not built for
// Windows here. It loads one plug-in file, describes its first plug-in in
// the Filter context, makes one instance and renders single frames with
// integer, choice and boolean values set by name, constant or keyed. Only
// the suite members the plug-in calls are filled in; the rest are left empty.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/float_worlds.h"
#include "sdk/ofx_api.h"

namespace splintra::testing::ofxhost {

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An RGBA image in the host's layout: rows bottom-up from bounds.y1, each
// rowbytes long.
struct Image {
    Image(ofx::OfxRectI bounds, PixelDepth depth, int rowbytes);
    int width() const { return bounds.x2 - bounds.x1; }
    int height() const { return bounds.y2 - bounds.y1; }
    unsigned char *row(int y) { return data.data() + static_cast<std::size_t>(y - bounds.y1) * rowbytes; }

    ofx::OfxRectI bounds;
    PixelDepth depth;  // byte, short or float channels
    int rowbytes;
    std::vector<unsigned char> data;
};

class MiniHost {
public:
    // Loads the file, describes and instantiates its first plug-in; throws HostError.
    explicit MiniHost(const std::string &plugin_path);
    ~MiniHost();
    MiniHost(const MiniHost &) = delete;
    MiniHost &operator=(const MiniHost &) = delete;

    // The instance's value of the integer, choice or boolean parameter `name`.
    void set(const std::string &name, int value);
    // Keys by time for `name`, each held until the next: the value at a
    // time between keys is the earlier key's.
    void animate(const std::string &name, std::map<double, int> keys);
    // One render action over the whole output image at `time`.
    ofx::OfxStatus render(Image &source, Image &output, double time);
    // What the plug-in described, as text: the effect's, each clip's and
    // each parameter's properties with their values, sorted by name, so two
    // builds' descriptions compare line by line.
    std::string description() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace splintra::testing::ofxhost
