// The render as a host drives it, through EffectMain: any geometry of the two
// worlds, 8-bit, deep or float (any bits: NaN, infinities, subnormals), any
// control values and times, the iteration suite served in any order or
// refused, each of the machine's builds of the hot loops, and any layout a
// host can declare for each world (channel bits or none, channel order, rows
// stored bottom-up). Checks what no input may break: guard bytes around
// every buffer and the row padding stay as they were, the input is never
// written, a refused render leaves the output untouched, rendering again (in
// another order of bands, with another build) gives the same bytes, layouts
// the effect cannot render are refused, and a picture in a host's layout
// renders to the same pixels as in the effect's own.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "host/services.h"
#include "params/param_table.h"
#include "render/cpu_features.h"
#include "render/frame_setup.h"
#include "sdk/effect_sdk.h"
#include "sdk/float_worlds.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "render_fuzz: %s\n", what);
    std::abort();
}

// ---------------------------------------------------------------- host services

enum class Order : uint8_t { Forward, Backward, OddsFirst };

// Which worlds the host calls float; a source and output of two depths must be refused.
enum class FloatMark : uint8_t { None, Both, OutputOnly };

struct Services {
    bool serve_iterate = true;
    Order order = Order::Forward;
    FloatMark floats = FloatMark::None;
    const void *source_data = nullptr;
    // The suite's second version, served when set, says how each world lies.
    std::optional<SplintraWorldLayout> source_layout, output_layout;
    int outstanding = 0;
};
Services g_services;

PF_Err iterate_generic(A_long iterations, void *refcon, PF_Err (*fn)(void *, A_long, A_long, A_long)) {
    if (iterations < 0 || fn == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    std::vector<A_long> order;
    for (A_long i = 0; i < iterations; ++i) order.push_back(i);
    if (g_services.order == Order::Backward) std::reverse(order.begin(), order.end());
    if (g_services.order == Order::OddsFirst)
        std::stable_partition(order.begin(), order.end(), [](A_long i) { return i % 2 == 1; });
    PF_Err first = PF_Err_NONE;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const PF_Err err = fn(refcon, static_cast<A_long>(k % 3), order[k], iterations);
        if (first == PF_Err_NONE) first = err;
    }
    return first;
}
const PF_Iterate8Suite1 kIterate{&iterate_generic};

PF_Err world_is_float(const PF_EffectWorld *world, PF_Boolean *is_float) {
    if (world == nullptr || is_float == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *is_float = g_services.floats == FloatMark::Both ||
                (g_services.floats == FloatMark::OutputOnly && world->data != g_services.source_data);
    return PF_Err_NONE;
}
const SplintraFloatWorldSuite1 kFloatWorlds{&world_is_float};

PF_Err world_layout(const PF_EffectWorld *world, SplintraWorldLayout *layout) {
    if (world == nullptr || layout == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *layout = world->data == g_services.source_data ? *g_services.source_layout : *g_services.output_layout;
    return PF_Err_NONE;
}
const SplintraFloatWorldSuite2 kWorldLayouts{&world_is_float, &world_layout};


SPErr acquire_suite(const char *name, int32 version, const void **suite) {
    if (name == nullptr || suite == nullptr) return 1;
    if (std::strcmp(name, kPFIterate8Suite) == 0 && version == kPFIterate8SuiteVersion1 && g_services.serve_iterate)
        *suite = &kIterate;
    else if (std::strcmp(name, kPFANSISuite) == 0 && version == kPFANSISuiteVersion1)
        *suite = &splintra::host::ansi_suite();
    else if (std::strcmp(name, kSplintraFloatWorldSuite) == 0 && version == kSplintraFloatWorldSuiteVersion1 &&
             g_services.floats != FloatMark::None)
        *suite = &kFloatWorlds;
    else if (std::strcmp(name, kSplintraFloatWorldSuite) == 0 && version == kSplintraFloatWorldSuiteVersion2 &&
             g_services.output_layout)
        *suite = &kWorldLayouts;
    else
        return 1;
    ++g_services.outstanding;
    return 0;
}

SPErr release_suite(const char *, int32) {
    if (g_services.outstanding == 0) fail("a suite released that was not acquired");
    --g_services.outstanding;
    return 0;
}

SPBasicSuite g_basic{&acquire_suite, &release_suite};

std::vector<PF_ParamDef> g_added;
PF_Err add_param(PF_ProgPtr, PF_ParamIndex, PF_ParamDefPtr def) {
    g_added.push_back(*def);
    return PF_Err_NONE;
}

// The definitions parameter set-up made, input layer first.
const std::vector<PF_ParamDef> &parameter_records() {
    static const std::vector<PF_ParamDef> records = [] {
        PF_InData in{};
        in.inter.add_param = &add_param;
        in.pica_basicP = &g_basic;
        PF_OutData out{};
        PF_ParamDef layer{};
        layer.param_type = PF_Param_LAYER;
        PF_ParamDef *params[] = {&layer};
        if (EffectMain(PF_Cmd_PARAMS_SETUP, &in, &out, params, nullptr, nullptr) != PF_Err_NONE)
            fail("parameter set-up refused");
        std::vector<PF_ParamDef> all{layer};
        all.insert(all.end(), g_added.begin(), g_added.end());
        if (all.size() != splintra::params::kParamCount) fail("parameter set-up added an unexpected count");
        return all;
    }();
    return records;
}

// ---------------------------------------------------------------- worlds

constexpr std::size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A world's pixels between two guard areas, poisoned so that ASan reports a
// read of them at once; the guard bytes themselves catch a write ASan missed.
struct GuardedBuffer {
    std::vector<uint8_t> memory;
    std::size_t size = 0, offset = 0;

    GuardedBuffer(std::size_t bytes, std::size_t misalign) : memory(bytes + 2 * kGuard + misalign, kGuardByte) {
        size = bytes;
        offset = kGuard + misalign;
        ASAN_POISON_MEMORY_REGION(memory.data(), offset);
        ASAN_POISON_MEMORY_REGION(memory.data() + offset + size, memory.size() - offset - size);
    }
    ~GuardedBuffer() { ASAN_UNPOISON_MEMORY_REGION(memory.data(), memory.size()); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return memory.data() + offset; }
    void check_guards() {
        ASAN_UNPOISON_MEMORY_REGION(memory.data(), memory.size());
        for (std::size_t i = 0; i < memory.size(); ++i)
            if ((i < offset || i >= offset + size) && memory[i] != kGuardByte) fail("a guard byte was written");
        ASAN_POISON_MEMORY_REGION(memory.data(), offset);
        ASAN_POISON_MEMORY_REGION(memory.data() + offset + size, memory.size() - offset - size);
    }
};

struct Geometry {
    A_long width = 0, height = 0, rowbytes = 0;
    std::size_t misalign = 0;
    bool null_data = false;
};

// Mostly worlds a host would send, sometimes ones it should not.
Geometry pick_geometry(FuzzedDataProvider &in, A_long pixel_bytes, A_long width, A_long height) {
    Geometry g;
    g.width = width;
    g.height = height;
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:  // smaller than the output, or with rows too short
            g.width = in.ConsumeIntegralInRange<A_long>(-2, width);
            g.height = in.ConsumeIntegralInRange<A_long>(-2, height);
            g.rowbytes = in.ConsumeIntegralInRange<A_long>(-16, width * pixel_bytes + 16);
            break;
        case 1:  // larger than the output
            g.width += in.ConsumeIntegralInRange<A_long>(0, 9);
            g.height += in.ConsumeIntegralInRange<A_long>(0, 9);
            g.rowbytes = g.width * pixel_bytes + in.ConsumeIntegralInRange<A_long>(0, 40);
            break;
        default:
            g.rowbytes = g.width * pixel_bytes + in.ConsumeIntegralInRange<A_long>(0, 3) * 2 * pixel_bytes +
                         (in.ConsumeIntegralInRange(0, 5) == 0 ? in.ConsumeIntegralInRange<A_long>(1, 7) : 0);
            break;
    }
    g.misalign = in.ConsumeIntegralInRange(0, 9) == 0 ? 1 : 0;
    g.null_data = in.ConsumeIntegralInRange(0, 63) == 0;
    return g;
}

// Whole rows of rowbytes each, so any depth the plug-in infers from them fits.
std::size_t world_bytes(const Geometry &g) {
    if (g.rowbytes <= 0 || g.height <= 0) return 16;
    return static_cast<std::size_t>(g.rowbytes) * static_cast<std::size_t>(g.height);
}

// The first memory row of a world stored bottom-up is its bottom row; data
// points at its top row, the last in memory.
std::size_t top_row_offset(const Geometry &g, bool rows_up) {
    if (!rows_up || g.rowbytes <= 0 || g.height <= 0) return 0;
    return static_cast<std::size_t>(g.rowbytes) * static_cast<std::size_t>(g.height - 1);
}

PF_LayerDef layer_of(const Geometry &g, GuardedBuffer &buffer, bool rows_up = false) {
    PF_LayerDef def{};
    def.data = g.null_data ? nullptr : reinterpret_cast<PF_PixelPtr>(buffer.data() + top_row_offset(g, rows_up));
    def.rowbytes = g.rowbytes;
    def.width = g.width;
    def.height = g.height;
    return def;
}

// ---------------------------------------------------------------- layouts

// Mostly the depth's own bits or "not said", either channel order and row
// direction; now and then bits of no depth or an order of none.
SplintraWorldLayout pick_layout(FuzzedDataProvider &in, int depth) {
    static constexpr A_long kBits[] = {8, 16, 32};
    SplintraWorldLayout layout{};
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: layout.channel_bits = 0; break;
        case 1: layout.channel_bits = kBits[in.ConsumeIntegralInRange(0, 2)]; break;
        case 2: layout.channel_bits = in.ConsumeIntegralInRange<A_long>(-1, 40); break;
        default: layout.channel_bits = kBits[depth]; break;
    }
    layout.channel_order = in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange<A_long>(-1, 3)
                                                                 : static_cast<A_long>(in.ConsumeBool());
    layout.rows_up = in.ConsumeBool();
    return layout;
}

// The bytes of one pixel the effect renders in worlds of this layout, or 0
// for a layout it has no pixel for (unknown bits or order, deep red-first).
std::size_t rendered_pixel_bytes(const SplintraWorldLayout &l, A_long rowbytes, A_long width) {
    if (l.channel_order != kSplintraChannelsArgb && l.channel_order != kSplintraChannelsRgba) return 0;
    const A_long bits = l.channel_bits != 0 ? l.channel_bits : splintra::is_deep(rowbytes, width) ? 16 : 8;
    if (bits == 16 && l.channel_order == kSplintraChannelsRgba) return 0;
    return bits == 8 ? 4 : bits == 16 ? 8 : bits == 32 ? 16 : 0;
}

// Copies rows [0, height) of a world from its layout into the effect's own
// (A, R, G, B channels, rows top first), bytes beyond whole pixels as they are.
void to_effect_layout(const uint8_t *from, uint8_t *to, std::size_t rowbytes, std::size_t height, bool rows_up,
                      bool rgba, std::size_t pixel) {
    const std::size_t channel = pixel / 4;
    for (std::size_t y = 0; y < height; ++y) {
        const uint8_t *row = from + (rows_up ? height - 1 - y : y) * rowbytes;
        uint8_t *out = to + y * rowbytes;
        std::memcpy(out, row, rowbytes);
        if (!rgba) continue;
        // Red, green, blue, alpha to alpha, red, green, blue.
        for (std::size_t x = 0; x + pixel <= rowbytes; x += pixel)
            for (std::size_t c = 0; c < 4; ++c)
                std::memcpy(out + x + c * channel, row + x + (c + 3) % 4 * channel, channel);
    }
}

// ---------------------------------------------------------------- controls

A_long pick_value(FuzzedDataProvider &in, const splintra::params::Row &row) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0: return row.valid_min;
        case 1: return row.valid_max;
        case 2: return in.ConsumeIntegral<A_long>();  // what no host should send
        case 3: return row.dephault;
        default: return in.ConsumeIntegralInRange<A_long>(row.valid_min, row.valid_max);
    }
}

void set_value(PF_ParamDef &def, A_long v) {
    if (def.param_type == PF_Param_SLIDER) def.u.sd.value = v;
    if (def.param_type == PF_Param_CHECKBOX) def.u.bd.value = v;
    if (def.param_type == PF_Param_POPUP) def.u.pd.value = v;
}

struct Frame {
    std::vector<PF_ParamDef> params;
    A_long current_time, time_step;
    A_u_long time_scale;
};

PF_Err render(Frame frame, const PF_LayerDef &source, PF_LayerDef output) {
    frame.params[0].u.ld = source;
    std::vector<PF_ParamDef *> list;
    for (PF_ParamDef &p : frame.params) list.push_back(&p);
    PF_InData in{};
    in.inter.add_param = &add_param;
    in.current_time = frame.current_time;
    in.time_step = frame.time_step;
    in.time_scale = frame.time_scale;
    in.pica_basicP = &g_basic;
    PF_OutData out{};
    const PF_Err err = EffectMain(PF_Cmd_RENDER, &in, &out, list.data(), &output, nullptr);
    if (g_services.outstanding != 0) fail("a suite was not released");
    return err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int depth = in.ConsumeIntegralInRange(0, 2);  // 8-bit, deep, float
    const bool deep = depth == 1;
    const A_long pixel_bytes = depth == 2 ? 16 : deep ? 8 : 4;
    g_services.floats = depth != 2                           ? FloatMark::None
                        : in.ConsumeIntegralInRange(0, 15) == 0 ? FloatMark::OutputOnly
                                                                : FloatMark::Both;
    const A_long width = in.ConsumeIntegralInRange<A_long>(-1, 96);
    const A_long height = in.ConsumeIntegralInRange<A_long>(-1, 72);

    Geometry out_geometry;
    out_geometry.width = width;
    out_geometry.height = height;
    out_geometry.rowbytes = width * pixel_bytes + in.ConsumeIntegralInRange<A_long>(0, 4) * 4;
    if (in.ConsumeIntegralInRange(0, 15) == 0) out_geometry.rowbytes = in.ConsumeIntegralInRange<A_long>(-8, 900);
    out_geometry.misalign = in.ConsumeIntegralInRange(0, 15) == 0 ? 1 : 0;
    out_geometry.null_data = in.ConsumeIntegralInRange(0, 63) == 0;
    const Geometry src_geometry = pick_geometry(in, pixel_bytes, width, height);

    Frame frame{parameter_records(), 0, 1, 25};
    for (int i = 1; i < splintra::params::kParamCount; ++i)
        set_value(frame.params[static_cast<std::size_t>(i)], pick_value(in, splintra::params::kTable[i]));
    frame.current_time = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegral<A_long>()
                                                              : in.ConsumeIntegralInRange<A_long>(-100, 10000);
    frame.time_step = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegral<A_long>()
                                                           : in.ConsumeIntegralInRange<A_long>(1, 1001);
    frame.time_scale = in.ConsumeIntegral<A_u_long>();

    g_services.serve_iterate = in.ConsumeBool();
    g_services.order = static_cast<Order>(in.ConsumeIntegralInRange(0, 2));
    const bool plain_first = in.ConsumeBool();
    const bool raw_deep_values = in.ConsumeIntegralInRange(0, 7) == 0;  // above 32768: out of the host's range
    const uint32_t pixel_seed = in.ConsumeIntegral<uint32_t>();

    // Chosen last, so inputs made before version 2 existed still mean what they did.
    g_services.source_layout = g_services.output_layout = std::nullopt;
    if (in.ConsumeBool()) {
        g_services.output_layout = pick_layout(in, depth);
        SplintraWorldLayout source_layout = *g_services.output_layout;
        source_layout.rows_up = in.ConsumeBool();
        // A source the host calls unlike the output in depth or channel order.
        switch (in.ConsumeIntegralInRange(0, 15)) {
            case 0: source_layout.channel_bits = pick_layout(in, depth).channel_bits; break;
            case 1: source_layout.channel_order = 1 - source_layout.channel_order; break;
            default: break;
        }
        g_services.source_layout = source_layout;
    }
    const std::optional<SplintraWorldLayout> declared = g_services.output_layout;
    const bool source_up = declared && g_services.source_layout->rows_up;
    const bool output_up = declared && declared->rows_up;

    GuardedBuffer src(world_bytes(src_geometry), src_geometry.misalign);
    uint32_t h = pixel_seed | 1;
    for (std::size_t i = 0; i < src.size; ++i) {
        h ^= h << 13, h ^= h >> 17, h ^= h << 5;
        src.data()[i] = static_cast<uint8_t>(h);
    }
    if (deep && !raw_deep_values)
        for (std::size_t i = 0; i + 1 < src.size; i += 2) {
            uint16_t v;
            std::memcpy(&v, src.data() + i, 2);
            v = static_cast<uint16_t>(v % 32769);
            std::memcpy(src.data() + i, &v, 2);
        }
    const std::vector<uint8_t> src_before(src.data(), src.data() + src.size);

    GuardedBuffer dst(world_bytes(out_geometry), out_geometry.misalign);
    std::memset(dst.data(), 0x5C, dst.size);
    GuardedBuffer again(world_bytes(out_geometry), out_geometry.misalign);
    std::memset(again.data(), 0x5C, again.size);
    const std::vector<uint8_t> dst_before(dst.data(), dst.data() + dst.size);

    const PF_LayerDef source = layer_of(src_geometry, src, source_up);
    g_services.source_data = source.data;
    // One render with the plain loops, one with the machine's best build.
    const std::optional<splintra::Isa> plain = splintra::Isa::Baseline, best = std::nullopt;
    splintra::fuzz_isa_ceiling = plain_first ? plain : best;
    const PF_Err err = render(frame, source, layer_of(out_geometry, dst, output_up));
    g_services.order = static_cast<Order>((static_cast<int>(g_services.order) + 1) % 3);
    splintra::fuzz_isa_ceiling = plain_first ? best : plain;
    const PF_Err err_again = render(frame, source, layer_of(out_geometry, again, output_up));
    splintra::fuzz_isa_ceiling = std::nullopt;

    src.check_guards();
    dst.check_guards();
    again.check_guards();
    if (std::memcmp(src.data(), src_before.data(), src.size) != 0) fail("the input world was written");
    if (err != err_again) fail("a second render returned another result");
    const std::size_t layout_pixel =
        declared && width > 0 ? rendered_pixel_bytes(*declared, out_geometry.rowbytes, width) : 0;
    if (declared && err == PF_Err_NONE && width > 0 && height > 0) {
        const SplintraWorldLayout &s = *g_services.source_layout;
        if (s.channel_bits != declared->channel_bits || s.channel_order != declared->channel_order)
            fail("worlds declared of two depths or channel orders were rendered");
        if (layout_pixel == 0) fail("a layout the effect has no pixel for was rendered");
    }
    if (err != PF_Err_NONE) {
        if (std::memcmp(dst.data(), dst_before.data(), dst.size) != 0) fail("a refused render wrote the output");
        return 0;
    }
    if (std::memcmp(dst.data(), again.data(), dst.size) != 0)
        fail("a second render (other band order, other build) gave other bytes");
    if (width > 0 && height > 0 && out_geometry.rowbytes > 0) {
        // The pixels of each row are the plug-in's; what lies beyond them is not.
        const std::size_t px = declared                                 ? layout_pixel
                               : g_services.floats == FloatMark::Both    ? 16
                               : out_geometry.rowbytes / width >= 8 ? 8
                                                                    : 4;
        const std::size_t row = static_cast<std::size_t>(out_geometry.rowbytes);
        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
            for (std::size_t x = px * static_cast<std::size_t>(width); x < row; ++x)
                if (dst.data()[y * row + x] != 0x5C) fail("row padding was written");
    }
    if (declared && err == PF_Err_NONE && width > 0 && height > 0 &&
        (declared->channel_order == kSplintraChannelsRgba || source_up || output_up)) {
        // The same picture in the effect's own layout, rendered by the plain
        // loops, must give the same pixels once the host's are reordered.
        const bool rgba = declared->channel_order == kSplintraChannelsRgba;
        GuardedBuffer own_src(world_bytes(src_geometry), src_geometry.misalign);
        to_effect_layout(src.data(), own_src.data(), static_cast<std::size_t>(src_geometry.rowbytes),
                         static_cast<std::size_t>(src_geometry.height), source_up, rgba, layout_pixel);
        GuardedBuffer own_dst(world_bytes(out_geometry), out_geometry.misalign);
        std::memset(own_dst.data(), 0x5C, own_dst.size);
        const PF_LayerDef own_source = layer_of(src_geometry, own_src);
        g_services.source_data = own_source.data;
        g_services.output_layout = g_services.source_layout =
            SplintraWorldLayout{declared->channel_bits, kSplintraChannelsArgb, 0};
        splintra::fuzz_isa_ceiling = plain;
        const PF_Err own_err = render(frame, own_source, layer_of(out_geometry, own_dst));
        splintra::fuzz_isa_ceiling = std::nullopt;
        own_src.check_guards();
        own_dst.check_guards();
        if (own_err != PF_Err_NONE) fail("the picture in the effect's own layout was refused");
        std::vector<uint8_t> reordered(dst.size);
        to_effect_layout(dst.data(), reordered.data(), static_cast<std::size_t>(out_geometry.rowbytes),
                         static_cast<std::size_t>(height), output_up, rgba, layout_pixel);
        if (std::memcmp(reordered.data(), own_dst.data(), dst.size) != 0)
            fail("a host's layout rendered other pixels than the effect's own");
    }
    return 0;
}
