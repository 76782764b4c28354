// Owning handles for FFmpeg's objects: each frees its object with the
// library's own call, so no way out of a function leaks one. Declared on
// the forward types, so headers using them need not pull in the libraries'.
#pragma once

#include <memory>

#include "cli/ffmpeg_types.h"

namespace splintra::cli {

struct FrameFree {
    void operator()(AVFrame *f) const noexcept;
};
struct PacketFree {
    void operator()(AVPacket *p) const noexcept;
};
struct CodecContextFree {
    void operator()(AVCodecContext *c) const noexcept;
};
// A custom I/O context with the buffer it holds (the one it was made with, or what it grew to).
struct IoFree {
    void operator()(AVIOContext *io) const noexcept;
};
struct ScalerFree {
    void operator()(SwsContext *c) const noexcept;
};
// A demuxer's context, opened or only allocated: closed with its input.
struct InputFree {
    void operator()(AVFormatContext *c) const noexcept;
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using IoPtr = std::unique_ptr<AVIOContext, IoFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputFree>;
// A muxer's context, its custom I/O left to its owner.
struct OutputFree {
    void operator()(AVFormatContext *c) const noexcept;
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

}  // namespace splintra::cli
