// Frames rendered through the bundle in the test host against the headless
// host's render of the same pixels and settings: byte for byte at 8 bits,
// through the 16-bit conversion for short images, bit for bit in float worlds
// for float ones; picture orientation, offset bounds, render windows,
// animated controls, threads and bad input.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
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

using splintra::PixelDepth;
// Channels as the host holds them: 8-bit and 16-bit numbers, the bits of
// float ones, so a float compares bit for bit (-0 and 0 differ).
using Samples = std::vector<uint32_t>;

const char *ofx_depth(PixelDepth depth) {
    return depth == PixelDepth::Eight ? kOfxBitDepthByte
           : depth == PixelDepth::Deep ? kOfxBitDepthShort
                                       : kOfxBitDepthFloat;
}

// Channel c of pixel (x, y), y counted from the top, as the host holds it:
// gradients, edges and some see-through pixels, so every pass has something
// to move; float pictures also hold values a deep channel cannot (above 1,
// far above, below 0).
uint32_t sample(int x, int y, int c, PixelDepth depth) {
    const uint32_t v = static_cast<uint32_t>((x * 37 + y * 91 + c * 53) ^ (x * y + c)) & 0xffff;
    const uint32_t alpha = (x + y) % 7 == 0 ? 0x8000 : 0xffff;
    const uint32_t s = c == 3 ? alpha : v;
    if (depth == PixelDepth::Eight) return s >> 8;
    if (depth == PixelDepth::Deep) return s;
    constexpr float kOutOfRange[] = {4.0f, 1e4f, -0.25f};
    const int pick = (x * 5 + y * 3 + c) % 11;
    return std::bit_cast<uint32_t>(pick < 3 ? kOutOfRange[pick] : static_cast<float>(s) / 65535.0f);
}

void store(unsigned char *row, int x, int c, PixelDepth depth, uint32_t v) {
    if (depth == PixelDepth::Eight)
        row[4 * x + c] = static_cast<unsigned char>(v);
    else if (depth == PixelDepth::Deep)
        reinterpret_cast<uint16_t *>(row)[4 * x + c] = static_cast<uint16_t>(v);
    else
        std::memcpy(row + 16 * x + 4 * c, &v, 4);
}

uint32_t load(const unsigned char *row, int x, int c, PixelDepth depth) {
    if (depth == PixelDepth::Eight) return row[4 * x + c];
    if (depth == PixelDepth::Deep) return reinterpret_cast<const uint16_t *>(row)[4 * x + c];
    uint32_t v;
    std::memcpy(&v, row + 16 * x + 4 * c, 4);
    return v;
}

// The picture as an OpenFX host holds it: bottom-up from bounds.y1.
ofxtest::Picture host_picture(int w, int h, PixelDepth depth, int x0 = 0, int y0 = 0, int padding = 0) {
    ofxtest::Picture p = ofxtest::Picture::make(ofx_depth(depth), {x0, y0, x0 + w, y0 + h}, padding);
    for (int top = 0; top < h; ++top) {
        unsigned char *row = p.row(y0 + h - 1 - top);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) store(row, x, c, depth, sample(x, top, c, depth));
    }
    return p;
}

// The headless host's render of the same pixels, as host samples (RGBA),
// top row first: 16-bit ones through the deep scale, float ones in a float
// world as they are.
Samples reference(int w, int h, PixelDepth depth, const Settings &settings, A_long frame) {
    host::Effect fx(SPLINTRA_PLUGIN_PATH);
    for (const auto &[row, value] : settings) fx.set(row, value);
    host::World in(w, h, depth), out(w, h, depth);
    const auto to_deep = [](uint32_t v) { return static_cast<A_u_short>(host::rescale(v, host::kMax16, host::kMaxDeep)); };
    const auto from_deep = [](uint32_t v) { return host::rescale(v, host::kMaxDeep, host::kMax16); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v[4];
            for (int c = 0; c < 4; ++c) v[c] = sample(x, y, c, depth);
            if (depth == PixelDepth::Float)
                in.px32(x, y) = {std::bit_cast<float>(v[3]), std::bit_cast<float>(v[0]), std::bit_cast<float>(v[1]),
                                 std::bit_cast<float>(v[2])};
            else if (depth == PixelDepth::Deep)
                in.px16(x, y) = {to_deep(v[3]), to_deep(v[0]), to_deep(v[1]), to_deep(v[2])};
            else
                in.px8(x, y) = {static_cast<A_u_char>(v[3]), static_cast<A_u_char>(v[0]), static_cast<A_u_char>(v[1]),
                                static_cast<A_u_char>(v[2])};
        }
    EXPECT_EQ(fx.render(in, out, frame, 1, 25), PF_Err_NONE);
    Samples samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (depth == PixelDepth::Float) {
                const PF_PixelFloat &p = out.px32(x, y);
                for (float v : {p.red, p.green, p.blue, p.alpha}) samples.push_back(std::bit_cast<uint32_t>(v));
            } else if (depth == PixelDepth::Deep) {
                const PF_Pixel16 &p = out.px16(x, y);
                for (uint32_t v : {p.red, p.green, p.blue, p.alpha}) samples.push_back(from_deep(v));
            } else {
                const PF_Pixel &p = out.px8(x, y);
                for (uint32_t v : {p.red, p.green, p.blue, p.alpha}) samples.push_back(v);
            }
        }
    return samples;
}

PixelDepth depth_of(const ofxtest::Picture &p) {
    return p.depth == kOfxBitDepthByte ? PixelDepth::Eight : p.depth == kOfxBitDepthShort ? PixelDepth::Deep : PixelDepth::Float;
}

// What a picture holds inside rect, top row first, as reference() lays it out.
Samples read_back(const ofxtest::Picture &p, const OfxRectI &rect) {
    const PixelDepth depth = depth_of(p);
    Samples samples;
    for (int y = rect.y2 - 1; y >= rect.y1; --y)
        for (int x = rect.x1 - p.bounds.x1; x < rect.x2 - p.bounds.x1; ++x)
            for (int c = 0; c < 4; ++c) samples.push_back(load(p.row(y), x, c, depth));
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
    PixelDepth depth;
    const Settings *settings;
};

TEST(OfxRender, FramesEqualTheHeadlessHost) {
    using enum PixelDepth;
    const Settings defaults;
    const Case cases[] = {
        {64, 48, 0, Eight, &defaults},     {65, 47, 3, Eight, &kEverything}, {33, 80, 12, Eight, &kEverything},
        {1, 1, 0, Eight, &kEverything},    {200, 3, 7.5, Eight, &kEverything}, {64, 48, 0, Deep, &defaults},
        {65, 47, 5, Deep, &kEverything},   {31, 17, 2, Deep, &kEverything},  {64, 48, 0, Float, &defaults},
        {65, 47, 5, Float, &kEverything},  {33, 80, 12, Float, &kEverything}, {1, 1, 0, Float, &kEverything},
        {200, 3, 7.5, Float, &kEverything},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " t=" << c.time << " " << ofx_depth(c.depth));
        const ofxtest::Picture src = host_picture(c.w, c.h, c.depth);
        Session session;
        auto inst = session.instance(&src, *c.settings);
        ASSERT_NE(inst, nullptr);
        ASSERT_EQ(inst->render(c.time, src.bounds), kOfxStatOK);
        EXPECT_EQ(read_back(inst->output, src.bounds),
                  reference(c.w, c.h, c.depth, *c.settings, static_cast<A_long>(c.time)));
    }
}

// With the effect off a float frame comes back bit for bit: values above 1
// and below 0 are neither clamped nor moved on the way in or out.
TEST(OfxRender, FloatValuesComeBackAsTheyWent) {
    const ofxtest::Picture src = host_picture(37, 22, PixelDepth::Float, 3, -8, 20);
    Session session;
    auto inst = session.instance(&src, {{params::kCorruptionEnable, 0}});
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->render(0, src.bounds, nullptr, 12), kOfxStatOK);
    EXPECT_EQ(read_back(inst->output, src.bounds), read_back(src, src.bounds));
}

TEST(OfxRender, OffsetBoundsPaddedRowsAndWindows) {
    const int w = 57, h = 41;
    for (PixelDepth depth : {PixelDepth::Eight, PixelDepth::Deep, PixelDepth::Float}) {
        SCOPED_TRACE(ofx_depth(depth));
        const Samples expected = reference(w, h, depth, kEverything, 4);
        // Bounds away from the origin and padded rows: the same frame.
        const ofxtest::Picture offset = host_picture(w, h, depth, -13, 22, 12);
        Session session;
        auto inst = session.instance(&offset, kEverything);
        ASSERT_NE(inst, nullptr);
        ASSERT_EQ(inst->render(4, offset.bounds, nullptr, 20), kOfxStatOK);
        EXPECT_EQ(read_back(inst->output, offset.bounds), expected);

        // A window inside a larger output image: its pixels are the frame's,
        // pixels of the image outside it are left alone, and window pixels
        // outside the source are clear. A window holding the whole frame is
        // rendered in place, one holding part of it through a frame of its own.
        const ofxtest::Picture src = host_picture(w, h, depth);
        const uint32_t untouched = depth == PixelDepth::Eight ? 0xAB : depth == PixelDepth::Deep ? 0xABAB : 0xABABABAB;
        const OfxRectI image{-5, -5, w + 5, h + 5};
        const OfxRectI windows[] = {{-3, 10, 20, h + 2}, {-3, -2, w + 2, h + 4}, {0, 0, w, h}};
        for (const OfxRectI &window : windows) {
            SCOPED_TRACE(::testing::Message() << "window " << window.x1 << "," << window.y1 << " to " << window.x2
                                              << "," << window.y2);
            auto windowed = session.instance(&src, kEverything);
            ASSERT_NE(windowed, nullptr);
            windowed->output_fill = 0xAB;
            ASSERT_EQ(windowed->render(4, window, &image), kOfxStatOK);
            const Samples got = read_back(windowed->output, image);
            const int iw = image.x2 - image.x1;
            for (int y = image.y1; y < image.y2; ++y)
                for (int x = image.x1; x < image.x2; ++x) {
                    const std::size_t at = 4 * (static_cast<std::size_t>(image.y2 - 1 - y) * iw + (x - image.x1));
                    const bool in_window = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
                    const bool in_frame = x >= 0 && x < w && y >= 0 && y < h;
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t want = !in_window ? untouched
                                              : !in_frame
                                                  ? 0
                                                  : expected[4 * (static_cast<std::size_t>(h - 1 - y) * w + x) + c];
                        ASSERT_EQ(got[at + c], want) << "pixel " << x << "," << y << " channel " << c;
                    }
                }
        }
    }
}

TEST(OfxRender, ControlsAreReadAtTheFramesTime) {
    const int w = 48, h = 40;
    const ofxtest::Picture src = host_picture(w, h, PixelDepth::Eight);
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
        EXPECT_EQ(read_back(inst->output, src.bounds), reference(w, h, PixelDepth::Eight, at, static_cast<A_long>(t)));
    }
}

TEST(OfxRender, BadInputIsRefusedAndTheHostKeepsRunning) {
    const ofxtest::Picture src = host_picture(16, 16, PixelDepth::Eight);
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
        // Rows with fewer bytes than their pixels take (a float row with as
        // many as 16-bit pixels would), and a depth the effect does not take.
        ofxtest::Picture narrow = src, narrow_float = host_picture(16, 16, PixelDepth::Float);
        narrow.rowbytes = 16;
        narrow_float.rowbytes = 16 * 8;
        const ofxtest::Picture half = ofxtest::Picture::make(kOfxBitDepthHalf, src.bounds);
        for (const ofxtest::Picture *bad : std::initializer_list<const ofxtest::Picture *>{&narrow, &narrow_float, &half}) {
            SCOPED_TRACE(bad->depth);
            auto inst = session.instance(bad);
            ASSERT_NE(inst, nullptr);
            EXPECT_EQ(inst->render(0, src.bounds), kOfxStatErrImageFormat);
        }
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
    const ofxtest::Picture src = host_picture(96, 64, PixelDepth::Eight);
    const Samples expected = reference(96, 64, PixelDepth::Eight, kEverything, 3);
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

// Several instances rendering at once, 8-bit and float, each on its own host
// thread and each spreading its bands over the multithread suite: every
// frame as alone.
TEST(OfxRenderThreads, InstancesRenderAtOnce) {
    const int w = 80, h = 60;
    const ofxtest::Picture pictures[] = {host_picture(w, h, PixelDepth::Eight), host_picture(w, h, PixelDepth::Float)};
    const auto depth_at = [](int i) { return i % 2 ? PixelDepth::Float : PixelDepth::Eight; };
    const OfxRectI bounds{0, 0, w, h};
    Session session;
    constexpr int kInstances = 4;
    std::vector<std::unique_ptr<ofxtest::Instance>> instances;
    std::vector<Samples> expected;
    for (int i = 0; i < kInstances; ++i) {
        instances.push_back(session.instance(&pictures[i % 2], kEverything));
        ASSERT_NE(instances.back(), nullptr);
        expected.push_back(reference(w, h, depth_at(i), kEverything, i));
    }
    // Created (and their clip preferences set) one at a time, as a host does.
    for (int i = 0; i < kInstances; ++i) ASSERT_EQ(instances[i]->render(i, bounds), kOfxStatOK);
    std::vector<OfxStatus> status(kInstances, kOfxStatFailed);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back([&, i] {
            for (int turn = 0; turn < 3 && (status[i] = instances[i]->render(i, bounds)) == kOfxStatOK; ++turn) {
            }
        });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kInstances; ++i) {
        EXPECT_EQ(status[i], kOfxStatOK);
        EXPECT_EQ(read_back(instances[i]->output, bounds), expected[i]) << "instance " << i;
    }
}

}  // namespace
