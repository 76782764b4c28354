// The frei0r filter as a host drives it, through the built splintra.so: an
// instance of a small size, any sequence of parameter sets and gets on any
// index (out of range too) with any double (NaN, infinities, huge, negative)
// or any string, then updates at any time. Two instances with other thread
// counts get the same calls. Checks: a get gives a value in the parameter's
// range, what the set asked for (the nearest whole slider value, clamped;
// NaN and unknown texts change nothing), and that value sets back to itself;
// an unknown index changes no parameter and writes nothing; the input is
// never written; both instances render the same bytes, and the same frame
// twice gives the same bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/frei0r_support.h"

namespace {

using splintra::frei0r::Type;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "frei0r_fuzz: %s\n", what);
    std::abort();
}

const splintra::testing::Frei0rLibrary *g_lib = nullptr;
int g_count = 0;  // parameters the filter declares

const splintra::frei0r::Param &param(int index) {
    return splintra::frei0r::param_list()[static_cast<std::size_t>(index)];
}

// One call a host makes; replayed on each instance.
struct Call {
    enum Kind { SetNumber, SetText, SetNull, Get } kind;
    int index;
    double number = 0;
    std::string text;
};

// A parameter's value as the getter gives it.
struct Value {
    double number = 0;
    std::string text;
    bool operator==(const Value &) const = default;
};

class Instance {
public:
    Instance(unsigned width, unsigned height, unsigned threads) {
        const std::string count = std::to_string(threads);
        ::setenv("SPLINTRA_THREADS", count.c_str(), 1);
        handle_ = g_lib->construct(width, height);
        if (handle_ == nullptr) fail("f0r_construct refused a small size");
    }
    ~Instance() { g_lib->destruct(handle_); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    void set_number(int index, double v) { g_lib->set_param(handle_, &v, index); }
    void set_text(int index, const std::string &text) {
        char *p = const_cast<char *>(text.c_str());
        g_lib->set_param(handle_, &p, index);
    }
    void set_null(int index) { g_lib->set_param(handle_, nullptr, index); }
    Value get(int index) const {
        Value v;
        if (param(index).type == Type::String) {
            char *p = nullptr;
            g_lib->get_param(handle_, &p, index);
            if (p == nullptr) fail("a string getter gave no text");
            v.text = p;
        } else {
            g_lib->get_param(handle_, &v.number, index);
        }
        return v;
    }
    std::vector<Value> all() const {
        std::vector<Value> out;
        for (int i = 0; i < g_count; ++i) out.push_back(get(i));
        return out;
    }
    // An index the filter does not have: the getter must leave what it is handed alone.
    void get_unknown(int index) const {
        unsigned char bytes[16];
        std::memset(bytes, 0xC3, sizeof bytes);
        g_lib->get_param(handle_, bytes, index);
        for (const unsigned char b : bytes)
            if (b != 0xC3) fail("a get of an unknown index wrote its value");
    }
    void update(double time, const uint32_t *in, uint32_t *out) { g_lib->update(handle_, time, in, out); }

private:
    f0r_instance_t handle_;
};

double pick_number(FuzzedDataProvider &in) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return -std::numeric_limits<double>::quiet_NaN();
        case 2: return in.ConsumeBool() ? kInf : -kInf;
        case 3: return in.ConsumeBool() ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
        case 4: return in.ConsumeBool() ? std::numeric_limits<double>::denorm_min() : -0.0;
        case 5: return in.ConsumeIntegralInRange(0, 4) * 0.25;  // 0, 1 and the halves between
        case 6: {
            const uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case 7: return in.ConsumeFloatingPointInRange(-1e12, 1e12);
        default: return in.ConsumeProbability<double>() * 1.2 - 0.1;
    }
}

std::string pick_text(FuzzedDataProvider &in, int index) {
    const splintra::params::Row *row = param(index).row();
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            if (row != nullptr) {  // a choice as a host might write it
                std::string choice = splintra::frei0r::popup_text(*row, in.ConsumeIntegralInRange<A_long>(0, row->num_choices + 1));
                for (char &c : choice)
                    if (in.ConsumeBool()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                return in.ConsumeBool() ? " " + choice + "\t" : choice;
            }
            return std::to_string(in.ConsumeIntegralInRange(-2, 120)) + (in.ConsumeBool() ? " ms" : "");
        case 1: return std::to_string(in.ConsumeIntegralInRange(-1, 12));
        default: return in.ConsumeRandomLengthString(64);
    }
}

int pick_index(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: return in.ConsumeIntegral<int>();
        case 1: return in.ConsumeBool() ? -1 : g_count;
        default: return in.ConsumeIntegralInRange(0, g_count - 1);
    }
}

// Whether a popup takes text, as the host core reads it for the filter.
bool takes_text(int table_index, const std::string &text) {
    static const splintra::host::Effect fx(SPLINTRA_PLUGIN_PATH);
    try {
        fx.parse(table_index, text);
        return true;
    } catch (const splintra::host::ValueError &) {
        return false;
    }
}

// What a get must give after a set, against the value before it.
void check_set(const Call &c, const Value &before, const Value &after) {
    const splintra::params::Row *row = param(c.index).row();
    const Type type = param(c.index).type;
    if (c.kind == Call::SetNull || (c.kind == Call::SetNumber && std::isnan(c.number))) {
        if (after != before) fail("a set with no value or NaN changed the value");
        return;
    }
    if (type == Type::String) {
        const bool takes = row ? takes_text(param(c.index).table_index, after.text)
                               : splintra::frei0r::parse_frame_time(after.text).has_value();
        if (after != before && !takes)
            fail("a string getter gives a text the setter would refuse");
        return;
    }
    if (type == Type::Bool) {
        if (after.number != (c.number >= 0.5 ? 1.0 : 0.0)) fail("a boolean is not on from 0.5");
        return;
    }
    // A slider: the nearest whole value in its range, given as 0 to 1 across it.
    const double span = static_cast<double>(int64_t{row->valid_max} - row->valid_min);
    const double expected = std::clamp(c.number, 0.0, 1.0);
    const double steps = after.number * span;
    if (!(after.number >= 0 && after.number <= 1) || std::abs(steps - std::round(steps)) > 1e-6 ||
        std::abs(after.number - expected) * span > 0.5 + 1e-6)
        fail("a slider's value is not the nearest whole value of its range");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static const splintra::testing::Frei0rLibrary lib;
    g_lib = &lib;
    f0r_plugin_info_t info{};
    lib.plugin_info(&info);
    g_count = info.num_params;
    if (g_count != static_cast<int>(splintra::frei0r::param_list().size())) fail("the filter declares another parameter count");
    for (int i = 0; i < g_count; ++i) {
        f0r_param_info_t p{};
        lib.param_info(&p, i);
        if (p.name == nullptr || p.explanation == nullptr || p.type != static_cast<int>(param(i).type))
            fail("a parameter's info is incomplete or of another type");
    }
    for (const int unknown : {-1, g_count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        f0r_param_info_t p{"untouched", 77, "untouched"};
        lib.param_info(&p, unknown);
        if (p.type != 77 || std::strcmp(p.name, "untouched") != 0) fail("info for an unknown index was written");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const unsigned width = in.ConsumeIntegralInRange(0, 10) == 0 ? 0 : in.ConsumeIntegralInRange(1u, 40u);
    const unsigned height = in.ConsumeIntegralInRange(0, 10) == 0 ? 0 : in.ConsumeIntegralInRange(1u, 24u);
    const unsigned threads = in.ConsumeIntegralInRange(2u, 4u);
    std::vector<Call> calls(in.ConsumeIntegralInRange(0, 48));
    for (Call &c : calls) {
        c.index = pick_index(in);
        const bool known = c.index >= 0 && c.index < g_count;
        const int kind = in.ConsumeIntegralInRange(0, 9);
        c.kind = kind == 0 ? Call::Get : kind == 1 ? Call::SetNull : Call::SetNumber;
        if (c.kind == Call::SetNumber && known && param(c.index).type == Type::String) {
            c.kind = Call::SetText;
            c.text = pick_text(in, c.index);
        } else if (c.kind == Call::SetNumber) {
            c.number = pick_number(in);  // doubles for the unknown indices too: hosts send those
        }
    }
    // A size no frame of any host has: refused before any arithmetic on it.
    const unsigned huge_width = in.ConsumeIntegral<unsigned>(), huge_height = in.ConsumeIntegral<unsigned>();
    if (uint64_t{huge_width} * huge_height * 4 > std::numeric_limits<int32_t>::max() &&
        g_lib->construct(huge_width, huge_height) != nullptr)
        fail("f0r_construct took a frame of 2 GiB or more");
    const double time = in.ConsumeBool() ? pick_number(in) : in.ConsumeIntegralInRange(-5, 400) * 0.04;
    const bool null_frame = in.ConsumeIntegralInRange(0, 15) == 0;
    const uint32_t pixel_seed = in.ConsumeIntegral<uint32_t>();

    Instance one(width, height, 1), many(width, height, threads);
    for (const Call &c : calls) {
        const bool known = c.index >= 0 && c.index < g_count;
        const std::vector<Value> before = one.all();
        for (Instance *i : {&one, &many}) {
            if (c.kind == Call::Get)
                known ? (void)i->get(c.index) : i->get_unknown(c.index);
            else if (c.kind == Call::SetNull)
                i->set_null(c.index);
            else if (c.kind == Call::SetText)
                i->set_text(c.index, c.text);
            else
                i->set_number(c.index, c.number);
        }
        const std::vector<Value> after = one.all();
        if (many.all() != after) fail("two instances given the same calls hold other values");
        for (int i = 0; i < g_count; ++i)
            if (i != c.index && after[i] != before[i]) fail("a call changed another parameter");
        if (!known) continue;
        if (c.kind != Call::Get) check_set(c, before[c.index], after[c.index]);
        // What the getter gives sets back to itself.
        if (param(c.index).type == Type::String)
            one.set_text(c.index, after[c.index].text);
        else
            one.set_number(c.index, after[c.index].number);
        if (one.get(c.index) != after[c.index]) fail("a value from the getter does not set back to itself");
    }

    const std::size_t pixels = std::size_t{width} * height;
    std::vector<uint32_t> source(pixels);
    uint32_t h = pixel_seed | 1;
    for (uint32_t &p : source) {
        h ^= h << 13, h ^= h >> 17, h ^= h << 5;
        p = h;
    }
    const std::vector<uint32_t> source_before = source;
    if (null_frame) {  // a host with no frame to give: nothing is written, the instance stays usable
        std::vector<uint32_t> out(pixels, 0x5C5C5C5Cu);
        one.update(time, nullptr, out.data());
        many.update(time, nullptr, out.data());
        for (const uint32_t p : out)
            if (p != 0x5C5C5C5Cu) fail("an update without input wrote the output");
    }
    // The first and second update of each instance: the same frame when the
    // time names one, else the count of updates (another frame).
    std::vector<uint32_t> first(pixels, 1), second(pixels, 2), many_first(pixels, 3), many_second(pixels, 4);
    one.update(time, source.data(), first.data());
    one.update(time, source.data(), second.data());
    many.update(time, source.data(), many_first.data());
    many.update(time, source.data(), many_second.data());
    if (source != source_before) fail("an update wrote its input");
    if (first != many_first || second != many_second) fail("another thread count rendered other bytes");
    const auto frame_time = splintra::frei0r::parse_frame_time(one.get(splintra::frei0r::kFrameTimeIndex).text);
    if (!frame_time) fail("the frame time getter gives a text the setter would refuse");
    if (splintra::frei0r::frame_at(*frame_time, time) && first != second)
        fail("the same frame rendered twice gave other bytes");
    if (one.all() != many.all()) fail("an update changed a parameter");
    return 0;
}
