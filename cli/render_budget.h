// What a render may take of the machine: its processors and its memory.
#pragma once

#include <cstdint>
#include <string>

namespace splintra::cli {

// One job per processor the process may run on (taskset, a container's
// share), not per processor of the machine.
int default_jobs();

// Half of what the kernel counts as available: room for the page cache
// and whatever else the machine runs.
int64_t default_memory_budget();

// What a video render holds besides its frames: the program, the
// libraries, the codecs' tables and buffers.
inline constexpr int64_t kBaseMemory = int64_t{300} << 20;

// What a video encoder is let hold of frames of its own: its threads and
// how many frames it looks ahead. Unset (0 threads, lookahead -1) leaves
// them to the encoder, as a render starts; they are set only when the
// encoder's own choice does not fit the memory budget.
struct EncoderLimits {
    int threads = 0;
    int lookahead = -1;
    bool operator==(const EncoderLimits &) const = default;
};

// An encoder's own memory beyond a frame, for frames of width x height
// with more than 8 bits a sample (`deep`) or not, on `processors` processors.
int64_t encoder_memory(const std::string &encoder, int width, int height, bool deep, const EncoderLimits &limits,
                       int processors);

// The next smaller limits for the encoder, or the same when it can hold no
// less: the lookahead halves down to a few frames, then the threads halve
// down to one, then the lookahead goes.
EncoderLimits fewer_frames(const std::string &encoder, const EncoderLimits &limits, int height, int processors);

// The encoder's option that sets its lookahead in frames, or null.
const char *lookahead_option(const std::string &encoder);

// What the limits change for a note ("rc-lookahead 10 of 40, 1 thread of 4"), empty when nothing.
std::string describe(const std::string &encoder, const EncoderLimits &limits, int height, int processors);

}  // namespace splintra::cli
