// Pictures out through FFmpeg's libraries: stills as whole files, video
// frames in order into a container, with the input's other streams copied.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ffmpeg_handles.h"
#include "cli/ffmpeg_types.h"
#include "cli/image.h"
#include "cli/render_budget.h"
#include "host/headless_host.h"

namespace splintra::cli {

// One kind of output, chosen by OUT's extension or --format.
struct OutputFormat {
    const char *extension;
    const char *muxer;  // nullptr for a still picture format
    const char *codec;  // the encoder used unless --codec names another
    // Sample layouts the encoder gets unless --pix-fmt says otherwise, 8-bit and deep;
    // nullptr: the input's own when the encoder takes it, else the closest the encoder has.
    const char *pix_fmt_8, *pix_fmt_deep;
    const char *pix_fmt_alpha;  // instead of those when the picture has alpha
    bool still() const { return muxer == nullptr; }
};

// The format for an extension or --format word, case ignored; nullptr when unknown.
const OutputFormat *find_output_format(std::string_view extension);
// "png, jpg, ...": every extension find_output_format knows.
std::string output_format_names();

struct EncodeOptions {
    std::string codec, pix_fmt;       // empty: the format's defaults
    std::optional<int> crf, quality;  // quality 0..100
    std::optional<int> png_level;     // zlib level 0..9
    EncoderLimits limits;             // a video encoder's threads and lookahead
};

// Throws UsageError when the options cannot work for the format: an unknown
// encoder or sample layout, one the container cannot hold, a quality the
// encoder has no use for.
void check_encode_options(const OutputFormat &format, const EncodeOptions &options);

// A whole encoded file, held in the encoder's own buffer (no copy).
struct EncodedFile {
    AVPacket *packet = nullptr;
    EncodedFile() = default;
    explicit EncodedFile(AVPacket *p) : packet(p) {}
    EncodedFile(EncodedFile &&o) noexcept : packet(o.packet) { o.packet = nullptr; }
    EncodedFile &operator=(EncodedFile &&o) noexcept;
    ~EncodedFile();
    const uint8_t *data() const;
    std::size_t size() const;
};

// Encodes pictures as whole files of one still format.
class StillEncoder {
public:
    StillEncoder(const OutputFormat &format, const EncodeOptions &options);
    // The file's bytes; throws Failure naming `name`. The world is released
    // once its samples are in the encoder's frame, so both are never held
    // beside the encoded file. Without alpha the file has none (unless
    // --pix-fmt names a layout with it): the world's alpha is then dropped.
    // half: the picture came from half floats, which an EXR then keeps.
    EncodedFile encode(host::World &&world, const std::string &name, bool alpha, bool half = false);
    // The same for samples already in a frame of any layout (converted when the encoder needs).
    EncodedFile encode(const AVFrame &frame, const std::string &name);

private:
    const OutputFormat &format_;
    EncodeOptions options_;
    FrameConverter converter_;
};

// What a video output carries over from its input.
struct VideoSource {
    AVFormatContext *input = nullptr;  // metadata and the other streams; may be null
    int video_stream = -1;
    int time_base_num = 1, time_base_den = 25;    // of the pts given to write()
    int frame_rate_num = 25, frame_rate_den = 1;
    int source_format = -1;  // the input's sample layout (AVPixelFormat), -1 unknown
    bool alpha = false;
    bool copy_others = true;  // audio and subtitle streams
    // The input's samples are YUV: their matrix and range (rules) are kept.
    // Others (RGB, gray, palette) going to YUV take BT.709 from 720 rows up
    // and BT.601 below, in limited range, as players take an untagged stream.
    bool yuv = false;
    YuvRules rules;
    int primaries = 2, transfer = 2;  // AVColorPrimaries, AVColorTransferCharacteristic
    // The input stream's display matrix goes along (frames kept as stored).
    bool display_matrix = true;
    bool quarter_turn = false;  // frames turned by 90 or 270 degrees: the pixel aspect turns with them
};

// The samples a video encoder takes, so frames can be converted for it on any thread.
struct EncoderLayout {
    int pixel_format = -1;
    int width = 0, height = 0;                  // of the worlds written
    int encoded_width = 0, encoded_height = 0;  // of the frames: less when the encoder takes no odd size
    YuvRules rules;
};

// A new frame in the layout, filled from the world with the converter given.
FramePtr encoder_frame(const host::World &world, const EncoderLayout &layout, FrameConverter &converter);

class VideoWriter {
public:
    // Writes to out (seekable: a regular file) the container of `format`.
    VideoWriter(std::FILE *out, bool seekable, const std::string &name, const OutputFormat &format,
                const EncodeOptions &options, const VideoSource &source, int width, int height, PixelDepth depth);
    ~VideoWriter();
    VideoWriter(const VideoWriter &) = delete;
    VideoWriter &operator=(const VideoWriter &) = delete;

    void write(const host::World &world, int64_t pts);
    // A frame already in layout(); its pts and colour tags are set here.
    void write(AVFrame &frame, int64_t pts);
    EncoderLayout layout() const;
    // A packet of one of the input's other streams, in the input's time base.
    void write_other(PacketPtr packet);
    // Drains the encoder and closes the container; throws Failure.
    void finish();

private:
    void release();
    // The constructor's steps, in order.
    void open_container(const OutputFormat &format, bool seekable);
    void open_encoder(const AVCodec *codec, const OutputFormat &format, const EncodeOptions &options,
                      const VideoSource &source, PixelDepth depth);
    AVStream *add_video_stream();
    // The input's metadata, the display matrix and the other streams to copy.
    void carry_over_input(const VideoSource &source, const OutputFormat &format, AVStream &video);
    void write_header(const OutputFormat &format, bool seekable);
    void drain(bool flushing);
    void check(int err, const char *what);
    static int write_bytes(void *opaque, uint8_t *buf, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    std::string name_;
    std::FILE *out_;
    int write_error_ = 0;
    IoPtr io_;  // before muxer_, which writes through it
    OutputPtr muxer_;
    CodecPtr encoder_;
    FramePtr frame_;
    PacketPtr packet_;
    int video_out_ = 0;
    std::vector<int> stream_map_;  // input stream -> output stream, -1 dropped
    AVFormatContext *input_ = nullptr;
    int width_ = 0, height_ = 0;  // of the worlds; the encoder's may be less
    YuvRules rules_;
    FrameConverter converter_;
};

}  // namespace splintra::cli
