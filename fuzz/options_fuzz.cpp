// The command line on any words: parse_options either gives options or
// throws UsageError, and for a render the frame names and every --set are
// worked out as the tool would before reading a file.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/options.h"
#include "cli/sequence.h"
#include "cli/settings.h"
#include "host/headless_host.h"

namespace {

splintra::host::Effect &effect() {
    static splintra::host::Effect fx(SPLINTRA_PLUGIN_PATH);
    return fx;
}

// With --frames, the names of the first and last frames; without, nothing to work out.
void frame_names(const splintra::cli::Options &o) {
    using splintra::cli::FramePattern;
    if (!o.frames) return;
    for (const std::string &name : {o.input, o.output}) {
        if (FramePattern::classify(name).kind != FramePattern::Kind::Pattern) continue;
        const FramePattern p = FramePattern::parse(name, "IN");
        if (p.format(o.frames->first).empty() || p.format(o.frames->last).empty()) std::abort();
    }
    splintra::cli::frame_time(o.frames->first, o.rate.value_or(splintra::cli::FrameRate{}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    // Words are separated by NUL bytes, as in argv.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    if (args.back().empty()) args.pop_back();
    try {
        const splintra::cli::Options o = splintra::cli::parse_options(args);
        if (o.command != splintra::cli::Command::Render || o.help) return 0;
        frame_names(o);
        effect().reset_to_defaults();
        splintra::cli::apply_settings(effect(), o, o.frames ? o.frames->first : 0);
    } catch (const splintra::cli::UsageError &) {
    }
    return 0;
}
