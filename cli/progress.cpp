#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace splintra::cli {

namespace {

// A bar drawn and its line not yet ended, for a signal handler to finish.
std::atomic<int> g_open_line_fd{-1};

int terminal_width(std::FILE *out) {
    winsize ws{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::string clock_text(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string progress_line(int64_t done, int64_t total, double seconds, int width) {
    // A total of 0 is unknown (a stream that does not say its length): no bar then.
    const std::string count = total > 0 ? std::to_string(done) + "/" + std::to_string(total)
                                        : std::to_string(done) + " frames";
    std::string rate = "";
    if (done > 0 && seconds > 0) {
        const double fps = static_cast<double>(done) / seconds;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f fps", fps);
        rate = text;
        if (total > 0 && done < total) rate += ", " + clock_text(static_cast<double>(total - done) / fps) + " left";
        else if (total > 0) rate += ", done in " + clock_text(seconds);
    }
    const int fixed = static_cast<int>(count.size() + rate.size()) + 5;  // spaces and brackets
    const int bar = std::min(40, width - 1 - fixed);
    if (bar < 5 || total <= 0) return count + (rate.empty() ? "" : " " + rate);
    const int filled = static_cast<int>(std::min(done, total) * bar / total);
    std::string line = count + " [";
    line.append(static_cast<std::size_t>(filled), '=');
    if (filled < bar) {
        line.push_back('>');
        line.append(static_cast<std::size_t>(bar - filled - 1), ' ');
    }
    return line + "] " + rate;
}

Progress::Progress(int64_t total, bool enabled, std::FILE *out)
    : total_(total), enabled_(enabled), out_(out), start_(std::chrono::steady_clock::now()) {
    draw();
}

Progress::~Progress() {
    if (!enabled_) return;
    if (drawn_count_ != done_) draw();  // the last count, which the throttle may have skipped
    std::fputs("\n", out_);
    std::fflush(out_);
    g_open_line_fd.store(-1);
}

void Progress::note(const std::string &text) {
    // \r and \x1b[K clear the bar, which is drawn again under the note.
    std::fprintf(out_, "%ssplintra: note: %s\n", enabled_ ? "\r\x1b[K" : "", text.c_str());
    std::fflush(out_);
    if (enabled_) draw();
}

void end_progress_line() noexcept {
    const int fd = g_open_line_fd.exchange(-1);
    if (fd >= 0) {
        const ssize_t ignored = ::write(fd, "\n", 1);
        (void)ignored;
    }
}

void Progress::frame_done() {
    ++done_;
    // Ten lines a second are enough to read; a fast render would spend its time drawing.
    const auto now = std::chrono::steady_clock::now();
    if (done_ == total_ || now - drawn_ >= std::chrono::milliseconds(100)) draw();
}

void Progress::draw() {
    if (!enabled_) return;
    drawn_ = std::chrono::steady_clock::now();
    drawn_count_ = done_;
    const double seconds = std::chrono::duration<double>(drawn_ - start_).count();
    // \r returns to the line's start, \x1b[K clears what a longer earlier line left.
    std::fprintf(out_, "\r%s\x1b[K", progress_line(done_, total_, seconds, terminal_width(out_)).c_str());
    std::fflush(out_);
    g_open_line_fd.store(::fileno(out_));
}

}  // namespace splintra::cli
