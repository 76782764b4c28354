// Pictures in through FFmpeg's libraries: a still, a video file or
// standard input, decoded frame by frame in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/ffmpeg_handles.h"
#include "cli/ffmpeg_types.h"

namespace splintra::cli {

inline constexpr int64_t kDefaultMaxPixels = int64_t{1} << 28;

// The last error the libraries logged on this thread, for a message; the
// libraries never print themselves.
std::string library_message();
// Sends the libraries' log into library_message(); safe to call often.
void quiet_library_logs();
// One line for an FFmpeg error code.
std::string error_text(int err);

// A file's pictures: one for a still, every frame in order for a video.
// Pictures larger than max_pixels are refused before any is allocated.
class MediaReader {
public:
    // path "-" reads standard input. frame_threads lets the decoder work on
    // several frames at once (for video; a still decodes in one piece).
    MediaReader(const std::string &path, int64_t max_pixels, bool frame_threads = false);
    // The bytes of a file already in memory, named `name` in messages.
    MediaReader(const std::string &name, const uint8_t *data, std::size_t size, int64_t max_pixels);
    ~MediaReader();
    MediaReader(const MediaReader &) = delete;
    MediaReader &operator=(const MediaReader &) = delete;

    const std::string &name() const { return name_; }  // as messages show it
    // A picture format (PNG, JPEG, ...) rather than a video container.
    bool is_still() const { return still_; }
    AVFormatContext *format() const { return format_.get(); }
    AVStream *video() const;
    // The frames the header gives: its count, or its duration at the
    // average rate; 0 when it gives none, or more than the file has bytes.
    int64_t frames_by_header() const;

    // The next picture, or nullptr after the last. Valid until the next call.
    // Throws Failure naming the file.
    AVFrame *next();
    // After the last picture: the demuxer's complaint when the file ended
    // before its structure did (a cut download), else empty.
    const std::string &ended_early() const { return ended_early_; }
    // The last picture read was an EXR of half floats (decoded to floats).
    bool half_samples() const { return half_; }

    // At most that many decoder threads, each holding a frame; before the
    // first picture only (the decoder is opened again).
    void limit_decoder_threads(int threads);

    // Keeps packets of the other streams (audio, subtitles) for take_others().
    void keep_other_streams(bool keep) { keep_others_ = keep; }
    // From now on next() also returns nullptr before the end once the kept
    // packets pass `bytes`, so sound after the last frame never piles up;
    // at_end() tells the two apart.
    void hold_others_up_to(std::size_t bytes) { others_limit_ = bytes; }
    bool at_end() const { return flushed_ && at_end_; }
    // Packets of the other streams read since the last call, in file order; the caller owns them.
    std::vector<PacketPtr> take_others();

private:
    void open_or_release(const std::string &url, int64_t max_pixels, bool frame_threads);
    void open(const std::string &url, int64_t max_pixels, bool frame_threads);
    void open_decoder(int threads);  // 0: as many as the libraries choose
    void release();
    [[noreturn]] void fail(const std::string &what, int err) const;

    std::string name_;
    IoPtr memory_io_;  // before format_, which reads through it
    InputPtr format_;
    CodecPtr decoder_;
    const AVCodec *codec_ = nullptr;
    FramePtr frame_;
    PacketPtr packet_;
    int stream_ = -1;
    bool still_ = false, flushed_ = false, keep_others_ = false, decoded_any_ = false;
    int64_t max_pixels_ = kDefaultMaxPixels;
    int64_t refused_width_ = 0, refused_height_ = 0;
    std::vector<PacketPtr> others_;
    std::size_t others_bytes_ = 0, others_limit_ = 0;
    bool at_end_ = false;
    bool half_ = false;
    std::string ended_early_;

    struct Memory {
        const uint8_t *data;
        std::size_t size, at;
    } memory_{nullptr, 0, 0};
    static int read_memory(void *opaque, uint8_t *buf, int size);
    static int get_buffer(AVCodecContext *c, AVFrame *frame, int flags);
};

// The timestamps of a reader's video stream: its time base and the frame
// rate FFmpeg guesses for it when the clock is made.
class VideoClock {
public:
    explicit VideoClock(const MediaReader &reader);
    // The guessed rate, frames a second as num / den; num 0 when none is known.
    int rate_num() const { return rate_num_; }
    int rate_den() const { return rate_den_; }
    // The time of frame `index` at the guessed rate (25 a second when none), in stream ticks.
    int64_t frame_ticks(int64_t index) const;
    // Stream ticks in units of 1 / scale of a second.
    int64_t in_scale(int64_t ticks, int scale) const;
    // Stream ticks in the time base of the file's stream `stream`.
    int64_t in_stream(int64_t ticks, int stream) const;

private:
    const AVFormatContext *format_;
    int base_num_, base_den_, rate_num_, rate_den_;
};

}  // namespace splintra::cli
