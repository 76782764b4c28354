// `splintra render`: the frames of a plan read, rendered by workers and
// written in order (the parts in cli/frame_source.cpp, cli/frame_workers.cpp
// and cli/frame_writer.cpp, sharing cli/render_pipeline.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/render_plan.h"
#include "host/headless_host.h"

namespace splintra::cli {

// Loads another instance of the effect, for another render worker.
using EffectLoader = std::function<host::Effect()>;

// Puts frame `frame`'s finished pixels into dst (of the input frame's size
// and the render's depth) instead of rendering them: a render assembled from
// parts made elsewhere. Called from several workers at once.
using RenderedFrames = std::function<void(int64_t frame, host::World &dst)>;

// The depth a picture of this AVPixelFormat renders at: --depth, else float
// samples on float worlds, more than 8 bits on deep ones, others 8-bit.
PixelDepth render_depth(const Options &o, int pixel_format);

// Renders every frame of the plan: stills, sequences and video, frames read,
// rendered by --jobs workers (fx and instances from load) and written in
// order. Throws Failure; frames finished before a failure stay written whole.
// With `rendered`, the effect is not called and frames come from there.
void run_render(host::Effect &fx, const EffectLoader &load, const Options &o, const RenderPlan &plan,
                const RenderedFrames &rendered = {});

}  // namespace splintra::cli
