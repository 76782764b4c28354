// Frames rendered through the bundle in the test host against the headless
// host's render of the same pixels and settings: byte for byte at 8 bits,
// through the 16-bit conversion for short images; picture orientation,
// offset bounds, render windows, animated controls, threads and bad input.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/effect.h"
#include "host/scale.h"
#include "host/world.h"
#include "params/param_table.h"
#include "tests/ofx/test_host.h"

namespace {

namespace ofxtest = splintra::ofxtest;
namespace host = splintra::host;
namespace params = splintra::params;
using Settings = std::vector<std::pair<int, A_long>>;  // table row, the effect's value

constexpr char kId[] = "net.splintra.Splintra";

// Channel c of pixel (x, y), y counted from the top: gradients, edges and
// some see-through pixels, so every pass has something to move.
uint16_t sample(int x, int y, int c, bool deep) {
    const uint32_t v = static_cast<uint32_t>((x * 37 + y * 91 + c * 53) ^ (x * y + c)) & 0xffff;
    const uint32_t alpha = (x + y) % 7 == 0 ? 0x8000 : 0xffff;
    const uint32_t s = c == 3 ? alpha : v;
    return static_cast<uint16_t>(deep ? s : s >> 8);
}

// The picture as an OpenFX host holds it: bottom-up from bounds.y1.
ofxtest::Picture host_picture(int w, int h, bool deep, int x0 = 0, int y0 = 0, int padding = 0) {
    ofxtest::Picture p =
        ofxtest::Picture::make(deep ? kOfxBitDepthShort : kOfxBitDepthByte, {x0, y0, x0 + w, y0 + h}, padding);
    for (int top = 0; top < h; ++top) {
        unsigned char *row = p.row(y0 + h - 1 - top);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint16_t v = sample(x, top, c, deep);
                if (deep)
                    reinterpret_cast<uint16_t *>(row)[4 * x + c] = v;
                else
                    row[4 * x + c] = static_cast<unsigned char>(v);
            }
    }
    return p;
}

// The headless host's render of the same pixels, as host samples (RGBA,
// 0..255 or 0..65535), top row first.
std::vector<uint16_t> reference(int w, int h, bool deep, const Settings &settings, A_long frame) {
    host::Effect fx(SPLINTRA_PLUGIN_PATH);
    for (const auto &[row, value] : settings) fx.set(row, value);
    host::World in(w, h, deep), out(w, h, deep);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v[4];
            for (int c = 0; c < 4; ++c) v[c] = sample(x, y, c, deep);
            if (deep)
                in.px16(x, y) = {static_cast<A_u_short>(host::rescale(v[3], host::kMax16, host::kMaxDeep)),
                                 static_cast<A_u_short>(host::rescale(v[0], host::kMax16, host::kMaxDeep)),
                                 static_cast<A_u_short>(host::rescale(v[1], host::kMax16, host::kMaxDeep)),
                                 static_cast<A_u_short>(host::rescale(v[2], host::kMax16, host::kMaxDeep))};
            else
                in.px8(x, y) = {static_cast<A_u_char>(v[3]), static_cast<A_u_char>(v[0]), static_cast<A_u_char>(v[1]),
                                static_cast<A_u_char>(v[2])};
        }
    EXPECT_EQ(fx.render(in, out, frame, 1, 25), PF_Err_NONE);
    std::vector<uint16_t> samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (deep) {
                const PF_Pixel16 &p = out.px16(x, y);
                for (uint32_t v : {p.red, p.green, p.blue, p.alpha})
                    samples.push_back(static_cast<uint16_t>(host::rescale(v, host::kMaxDeep, host::kMax16)));
            } else {
                const PF_Pixel &p = out.px8(x, y);
                for (uint16_t v : {p.red, p.green, p.blue, p.alpha}) samples.push_back(v);
            }
        }
    return samples;
}

// What the output image holds inside rect, top row first, as reference() lays it out.
std::vector<uint16_t> read_back(const ofxtest::Picture &p, const OfxRectI &rect) {
    const bool deep = p.depth == kOfxBitDepthShort;
    std::vector<uint16_t> samples;
    for (int y = rect.y2 - 1; y >= rect.y1; --y) {
        const unsigned char *row = p.row(y);
        for (int x = rect.x1 - p.bounds.x1; x < rect.x2 - p.bounds.x1; ++x)
            for (int c = 0; c < 4; ++c)
                samples.push_back(deep ? reinterpret_cast<const uint16_t *>(row)[4 * x + c] : row[4 * x + c]);
    }
    return samples;
}

// The title of the group row `row` sits in, empty outside any.
std::string_view group_title(int row) {
    std::string_view title;
    for (int i = 0; i < row; ++i) {
        if (params::kTable[i].kind == params::Kind::GroupStart) title = params::kTable[i].name;
        if (params::kTable[i].kind == params::Kind::GroupEnd) title = {};
    }
    return title;
}

// A host with the bundle found and loaded; the suites it serves are fetched
// when the plug-in loads, so each way of serving wants a session of its own.
struct Session {
    explicit Session(bool multithread = true) {
        host.serve_multithread = multithread;
        plugins = std::make_unique<ofxtest::Plugins>(host);
    }

    // An instance showing `source`, its controls set through the host's
    // parameters (OpenFX numbers choices from 0).
    std::unique_ptr<ofxtest::Instance> instance(const ofxtest::Picture *source, const Settings &settings = {}) {
        OFX::Host::ImageEffect::ImageEffectPlugin *plugin = plugins->find(kId);
        if (!plugin) return nullptr;
        std::unique_ptr<ofxtest::Instance> inst(
            dynamic_cast<ofxtest::Instance *>(plugin->createInstance(kOfxImageEffectContextFilter, nullptr)));
        if (!inst) return nullptr;
        inst->source = [source](double) { return source; };
        inst->source_depth = source->depth;
        inst->source_rod = {double(source->bounds.x1), double(source->bounds.y1), double(source->bounds.x2),
                            double(source->bounds.y2)};
        for (const auto &[row, value] : settings) {
            const std::string name = param_of(*inst, row);
            EXPECT_FALSE(name.empty()) << params::kTable[row].name;
            inst->values[name].value = params::kTable[row].kind == params::Kind::Popup ? value - 1 : value;
        }
        return inst;
    }

    // The host's name of a table row's control: the parameter of that
    // label whose parent group has the row's group title.
    static std::string param_of(ofxtest::Instance &inst, int row) {
        const auto &all = inst.getParams();
        for (const auto &[name, param] : all) {
            if (param->getLabel() != params::kTable[row].name) continue;
            const std::string &parent = param->getParentName();
            const std::string_view title = parent.empty() ? "" : std::string_view(all.at(parent)->getLabel());
            if (title == group_title(row)) return name;
        }
        return {};
    }

    ofxtest::Host host;
    std::unique_ptr<ofxtest::Plugins> plugins;
};

const Settings kEverything = {
    {params::kCorruptAmount, 70},  {params::kBlockShape, params::kMixed}, {params::kBlockJitter, 30},
    {params::kPixelateBlocks, 40}, {params::kEdgeDecay, 50},             {params::kFillPattern, params::kScatter},
    {params::kRgbSplitEnable, 1},  {params::kRedOffsetX, 9},             {params::kBlueOffsetY, -7},
    {params::kNoiseEnable, 1},     {params::kChromaticNoise, 40},        {params::kGlobalPixelate, 1},
    {params::kOpacity, 80},        {params::kSeedMode, params::kAutoFrame}, {params::kBlockSize, 8}};

struct Case {
    int w, h;
    double time;
    bool deep;
    const Settings *settings;
};

TEST(OfxRender, FramesEqualTheHeadlessHost) {
    const Settings defaults;
    const Case cases[] = {
        {64, 48, 0, false, &defaults},     {65, 47, 3, false, &kEverything}, {33, 80, 12, false, &kEverything},
        {1, 1, 0, false, &kEverything},    {200, 3, 7.5, false, &kEverything}, {64, 48, 0, true, &defaults},
        {65, 47, 5, true, &kEverything},   {31, 17, 2, true, &kEverything},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " t=" << c.time << (c.deep ? " deep" : " 8-bit"));
        const ofxtest::Picture src = host_picture(c.w, c.h, c.deep);
        Session session;
        auto inst = session.instance(&src, *c.settings);
        ASSERT_NE(inst, nullptr);
        ASSERT_EQ(inst->render(c.time, src.bounds), kOfxStatOK);
        EXPECT_EQ(read_back(inst->output, src.bounds),
                  reference(c.w, c.h, c.deep, *c.settings, static_cast<A_long>(c.time)));
    }
}

TEST(OfxRender, OffsetBoundsPaddedRowsAndWindows) {
    const int w = 57, h = 41;
    const auto expected = reference(w, h, false, kEverything, 4);
    // Bounds away from the origin and padded rows: the same frame.
    const ofxtest::Picture offset = host_picture(w, h, false, -13, 22, 12);
    Session session;
    auto inst = session.instance(&offset, kEverything);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->render(4, offset.bounds, nullptr, 20), kOfxStatOK);
    EXPECT_EQ(read_back(inst->output, offset.bounds), expected);

    // A window inside a larger output image: its pixels are the frame's,
    // pixels of the image outside it are left alone, and window pixels
    // outside the source are clear.
    const ofxtest::Picture src = host_picture(w, h, false);
    auto windowed = session.instance(&src, kEverything);
    ASSERT_NE(windowed, nullptr);
    windowed->output_fill = 0xAB;
    const OfxRectI image{-5, -5, w + 5, h + 5}, window{-3, 10, 20, h + 2};
    ASSERT_EQ(windowed->render(4, window, &image), kOfxStatOK);
    const std::vector<uint16_t> got = read_back(windowed->output, image);
    const int iw = image.x2 - image.x1;
    for (int y = image.y1; y < image.y2; ++y)
        for (int x = image.x1; x < image.x2; ++x) {
            const std::size_t at = 4 * (static_cast<std::size_t>(image.y2 - 1 - y) * iw + (x - image.x1));
            const bool in_window = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
            const bool in_frame = x >= 0 && x < w && y >= 0 && y < h;
            for (int c = 0; c < 4; ++c) {
                const uint16_t want = !in_window ? 0xAB
                                      : !in_frame
                                          ? 0
                                          : expected[4 * (static_cast<std::size_t>(h - 1 - y) * w + x) + c];
                ASSERT_EQ(got[at + c], want) << "pixel " << x << "," << y << " channel " << c;
            }
        }
}

TEST(OfxRender, ControlsAreReadAtTheFramesTime) {
    const int w = 48, h = 40;
    const ofxtest::Picture src = host_picture(w, h, false);
    Session session;
    auto inst = session.instance(&src);
    ASSERT_NE(inst, nullptr);
    // Keys on Corrupt Amount and Seed, each held until the next.
    for (const auto &[name, param] : inst->getParams()) {
        if (param->getLabel() == "Corrupt Amount") inst->values[name].keys = {{0, 10}, {5, 90}};
        if (param->getLabel() == "Seed") inst->values[name].keys = {{0, 7}, {6, 1234}};
    }
    for (double t : {0.0, 4.0, 5.0, 9.0}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(inst->render(t, src.bounds), kOfxStatOK);
        const Settings at{{params::kCorruptAmount, t < 5 ? 10 : 90}, {params::kSeed, t < 6 ? 7 : 1234}};
        EXPECT_EQ(read_back(inst->output, src.bounds), reference(w, h, false, at, static_cast<A_long>(t)));
    }
}

TEST(OfxRender, BadInputIsRefusedAndTheHostKeepsRunning) {
    const ofxtest::Picture src = host_picture(16, 16, false);
    Session session;
    {
        ofxtest::Picture rgb = src;
        rgb.components = kOfxImageComponentRGB;
        auto inst = session.instance(&rgb);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->render(0, src.bounds), kOfxStatErrImageFormat);
        ASSERT_FALSE(inst->messages.empty());
        EXPECT_EQ(inst->messages.back().type, kOfxMessageError);
    }
    {
        auto inst = session.instance(&src);
        ASSERT_NE(inst, nullptr);
        inst->source = [](double) { return nullptr; };
        EXPECT_EQ(inst->render(0, src.bounds), kOfxStatFailed);
        EXPECT_FALSE(inst->messages.empty());
    }
    {
        const ofxtest::Picture empty = ofxtest::Picture::make(kOfxBitDepthByte, {0, 0, 0, 0});
        auto inst = session.instance(&empty);
        ASSERT_NE(inst, nullptr);
        EXPECT_NE(inst->render(0, {0, 0, 0, 0}), kOfxStatOK);
    }
    {
        ofxtest::Picture narrow = src;
        narrow.rowbytes = 16;  // fewer bytes a row than its pixels take
        auto inst = session.instance(&narrow);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->render(0, src.bounds), kOfxStatErrImageFormat);
    }
    {
        auto inst = session.instance(&src);
        ASSERT_NE(inst, nullptr);
        inst->abort_render = true;
        EXPECT_EQ(inst->render(0, src.bounds), kOfxStatFailed);
        inst->abort_render = false;
        EXPECT_EQ(inst->render(0, src.bounds), kOfxStatOK);
    }
}

TEST(OfxRender, TheSameBytesWithAndWithoutTheMultithreadSuite) {
    const ofxtest::Picture src = host_picture(96, 64, false);
    const auto expected = reference(96, 64, false, kEverything, 3);
    // One session at a time: the host support library keeps one plug-in cache.
    for (bool multithread : {false, true}) {
        SCOPED_TRACE(multithread);
        Session session(multithread);
        auto inst = session.instance(&src, kEverything);
        ASSERT_NE(inst, nullptr);
        ASSERT_EQ(inst->render(3, src.bounds), kOfxStatOK);
        EXPECT_EQ(read_back(inst->output, src.bounds), expected);
        // With the suite the bands run on the host's threads, without it in order.
        EXPECT_EQ(session.host.multithread_calls > 0, multithread);
    }
}

}  // namespace

namespace {

// Several instances rendering at once, each on its own host thread and each
// spreading its bands over the multithread suite: every frame as alone.
TEST(OfxRenderThreads, InstancesRenderAtOnce) {
    const int w = 80, h = 60;
    const ofxtest::Picture src = host_picture(w, h, false);
    Session session;
    constexpr int kInstances = 4;
    std::vector<std::unique_ptr<ofxtest::Instance>> instances;
    std::vector<std::vector<uint16_t>> expected;
    for (int i = 0; i < kInstances; ++i) {
        instances.push_back(session.instance(&src, kEverything));
        ASSERT_NE(instances.back(), nullptr);
        expected.push_back(reference(w, h, false, kEverything, i));
    }
    // Created (and their clip preferences set) one at a time, as a host does.
    for (int i = 0; i < kInstances; ++i) ASSERT_EQ(instances[i]->render(i, src.bounds), kOfxStatOK);
    std::vector<OfxStatus> status(kInstances, kOfxStatFailed);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back([&, i] {
            for (int turn = 0; turn < 3 && (status[i] = instances[i]->render(i, src.bounds)) == kOfxStatOK; ++turn) {
            }
        });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kInstances; ++i) {
        EXPECT_EQ(status[i], kOfxStatOK);
        EXPECT_EQ(read_back(instances[i]->output, src.bounds), expected[i]) << "instance " << i;
    }
}

}  // namespace
