// A progress bar for sequences, drawn on stderr when a person is watching.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace splintra::cli {

class Progress {
public:
    // Draws only when enabled; pass whether stderr is a terminal and not silenced.
    Progress(int64_t total, bool enabled, std::FILE *out = stderr);
    ~Progress();  // draws the last count and leaves the bar's line, so a following message starts on its own
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void frame_done();
    // Prints "splintra: note: TEXT" on its own line (whether or not the bar is drawn), the bar redrawn below.
    void note(const std::string &text);

private:
    void draw();

    int64_t total_, done_ = 0, drawn_count_ = -1;
    bool enabled_;
    std::FILE *out_;
    std::chrono::steady_clock::time_point start_, drawn_;
};

// Ends a bar's line left open, so what follows starts on a line of its own;
// safe in a signal handler.
void end_progress_line() noexcept;

// "12/100 [=====>      ] 4.2 fps, 0:21 left": the line the bar draws, fitted to width columns.
std::string progress_line(int64_t done, int64_t total, double seconds, int width);

}  // namespace splintra::cli
