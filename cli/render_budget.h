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

// An encoder's own memory beyond a frame, for a frame of `pixels`.
int64_t encoder_memory(const std::string &encoder, int64_t pixels);

}  // namespace splintra::cli
