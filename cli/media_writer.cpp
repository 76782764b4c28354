/*
 * Encodes pictures and videos through FFmpeg. A table ties each file extension to a muxer, an
 * encoder and default sample layouts, and check_encode_options refuses settings that do not fit
 * them. A still gets a new codec context per picture, and its single packet is the whole file. A
 * video keeps one encoder and one muxer: the constructor opens the container, the encoder and the
 * streams and writes the header, then frames and copied packets go in, and finish() drains the
 * encoder and writes the trailer. The muxer's bytes reach the given FILE through two callbacks,
 * which keep a write error for later calls to report.
 */
#include "cli/media_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "cli/errors.h"
#include "cli/float_tiff.h"
#include "cli/media_reader.h"
#include "host/text.h"

namespace splintra::cli {

namespace {

// Video defaults: H.264 plays everywhere; ProRes 4444 keeps alpha and 10 bits;
// FFV1 and the picture formats keep every sample.
constexpr OutputFormat kFormats[] = {
    {"png", nullptr, "png", nullptr, nullptr, nullptr},
    {"jpg", nullptr, "mjpeg", nullptr, nullptr, nullptr},
    {"jpeg", nullptr, "mjpeg", nullptr, nullptr, nullptr},
    {"tif", nullptr, "tiff", nullptr, nullptr, nullptr},
    {"tiff", nullptr, "tiff", nullptr, nullptr, nullptr},
    {"dpx", nullptr, "dpx", nullptr, nullptr, nullptr},
    {"exr", nullptr, "exr", nullptr, nullptr, nullptr},
    {"webp", nullptr, "libwebp", nullptr, nullptr, nullptr},
    {"bmp", nullptr, "bmp", nullptr, nullptr, nullptr},
    {"mp4", "mp4", "libx264", "yuv420p", "yuv420p10le", nullptr},
    {"mov", "mov", "prores_ks", "yuv444p10le", "yuv444p10le", "yuva444p10le"},
    {"mkv", "matroska", "ffv1", nullptr, nullptr, nullptr},
    {"webm", "webm", "libvpx-vp9", "yuv420p", "yuv420p10le", "yuva420p"},
    {"avi", "avi", "ffv1", nullptr, nullptr, nullptr},
};

// --codec wins over the table's encoder. The result is null when this FFmpeg was built without it,
// which check_encode_options turns into a usage error.
const AVCodec *encoder_of(const OutputFormat &format, const EncodeOptions &options) {
    return avcodec_find_encoder_by_name(options.codec.empty() ? format.codec : options.codec.c_str());
}

// An encoder that declares no list of layouts counts as taking any; a list ends with
// AV_PIX_FMT_NONE.
bool takes(const AVCodec *codec, AVPixelFormat f) {
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == f) return true;
    return false;
}

// Comma-separated names for a message; empty for an encoder without a list.
std::string layouts_of(const AVCodec *codec) {
    std::string names;
    for (const AVPixelFormat *p = codec->pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; ++p)
        names += std::string(names.empty() ? "" : ", ") + av_get_pix_fmt_name(*p);
    return names;
}

// Layouts with fewer than three components: gray has one, gray with alpha two, yuv420p three. An
// unknown format counts as well, so layout_for passes over it and goes on to its defaults.
bool gray_or_palette(int f) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f));
    return d == nullptr || d->nb_components < 3 || (d->flags & AV_PIX_FMT_FLAG_PAL) != 0;
}

// FFmpeg's EXR encoder writes half samples from its float layouts, by an
// option of its own: --pix-fmt names them with f16 for the f32 of the float
// layout (gbrapf16le), as later FFmpeg names its half layouts.
struct NamedLayout {
    AVPixelFormat format;
    // When set, format is the float layout the encoder is fed; the half samples come from the
    // option that StillEncoder::encode sets.
    bool half;
};
// The library's own names go first, so a name it knows keeps its meaning even with f16 in it. Only
// an unknown one is rewritten: gbrapf16le becomes gbrapf32le with half set. A rewritten name that
// is no float layout gives AV_PIX_FMT_NONE, like any other unknown name.
NamedLayout named_layout(const std::string &name) {
    const AVPixelFormat own = av_get_pix_fmt(name.c_str());
    const std::size_t at = name.find("f16");
    if (own != AV_PIX_FMT_NONE || at == std::string::npos) return {own, false};
    std::string as_float = name;
    as_float.replace(at, 3, "f32");
    const AVPixelFormat f = av_get_pix_fmt(as_float.c_str());
    return is_float_format(f) ? NamedLayout{f, true} : NamedLayout{AV_PIX_FMT_NONE, false};
}

// The sample layout the encoder gets: --pix-fmt, else the input's own (video
// only, same depth), else the format's default, else the encoder's closest to
// the world's; float worlds keep float samples where the encoder takes them.
AVPixelFormat layout_for(const AVCodec *codec, const OutputFormat &format, const EncodeOptions &options, PixelDepth depth,
                         bool alpha, int source_format) {
    // Not tested against the encoder here: check_encode_options does that. The half flag is
    // dropped, so StillEncoder::encode asks named_layout again.
    if (!options.pix_fmt.empty()) return named_layout(options.pix_fmt).format;
    // Float counts as deep too, so a float world bound for mp4 gets the 10-bit default,
    // yuv420p10le.
    const bool deep = depth != PixelDepth::Eight, floats = depth == PixelDepth::Float;
    // The source's layout stays only when the world has the same depth: an 8-bit yuv422p source
    // keeps 4:2:2 with an 8-bit world, while a 16-bit world moves on to the defaults. Gray and
    // palette sources are passed over, as the world may hold colours they cannot. A negative
    // source_format means there is no source.
    if (!format.still() && source_format >= 0 && !gray_or_palette(source_format) &&
        is_deep_format(source_format) == deep && is_float_format(source_format) == floats &&
        takes(codec, static_cast<AVPixelFormat>(source_format)))
        return static_cast<AVPixelFormat>(source_format);
    // Alpha is asked before depth, so mov with alpha gives yuva444p10le even for 8 bits. A format
    // without an alpha layout, such as mp4, falls to its plain one and the alpha is lost. Formats
    // that name no layout leave this null and go on to the choices below.
    const char *named = alpha && format.pix_fmt_alpha ? format.pix_fmt_alpha : deep ? format.pix_fmt_deep : format.pix_fmt_8;
    if (named != nullptr && takes(codec, av_get_pix_fmt(named))) return av_get_pix_fmt(named);
    const AVPixelFormat float_world = alpha ? AV_PIX_FMT_GBRAPF32 : AV_PIX_FMT_GBRPF32;
    if (floats && takes(codec, float_world)) return float_world;
    // The world's samples, without their alpha when the picture had none; float ones as 16-bit.
    const AVPixelFormat world = deep ? (alpha ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGB48) : (alpha ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24);
    // Without a list there is nothing to choose from, and avcodec_find_best_pix_fmt_of_list needs
    // one.
    if (codec->pix_fmts == nullptr) return world;
    // The third argument tells the library whether losing alpha counts against a candidate.
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, world, alpha ? 1 : 0, nullptr);
}

// Whether the encoder has a private option of this name, asked before any context exists.
bool has_option(const AVCodec *codec, const char *name) {
    // Without a private class the encoder has no options of its own to search.
    if (codec->priv_class == nullptr) return false;
    const AVClass *cls = codec->priv_class;
    // The option functions expect an object whose first member is a pointer to its AVClass. The
    // address of cls looks just like that, and AV_OPT_SEARCH_FAKE_OBJ tells the library that no
    // real object stands behind it.
    return av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Goes by codec id, so it also holds for a video written with an MJPEG encoder, not just for jpg
// files.
bool is_jpeg_like(const AVCodec *codec) { return codec->id == AV_CODEC_ID_MJPEG; }

// The encoder's own settings from the options; the context is not yet open.
void apply_quality(AVCodecContext *c, const AVCodec *codec, const EncodeOptions &options) {
    // The result is not looked at: check_encode_options has already refused encoders without a crf
    // option.
    if (options.crf) av_opt_set_int(c->priv_data, "crf", *options.crf, 0);
    if (options.quality) {
        // WebP has a 0 to 100 quality option and takes the number as it is; the others get a
        // quantiser.
        if (av_opt_find(c->priv_data, "quality", nullptr, 0, 0) != nullptr && codec->id == AV_CODEC_ID_WEBP) {
            av_opt_set_double(c->priv_data, "quality", *options.quality, 0);
        } else {
            // 100 is the finest quantiser (2), 0 the coarsest (31).
            c->flags |= AV_CODEC_FLAG_QSCALE;
            // global_quality counts in lambda units, FF_QP2LAMBDA (118) for each quantiser step:
            // quality 100 gives 2 * 118 = 236, and quality 0 gives 31 * 118 = 3658.
            c->global_quality = FF_QP2LAMBDA * (31 - *options.quality * 29 / 100);
        }
    }
    // Other encoders ignore the level without a message.
    if (options.png_level && codec->id == AV_CODEC_ID_PNG) c->compression_level = *options.png_level;
    // The mov layouts in kFormats are 4:4:4, one of them with alpha, and this is the profile that
    // holds them.
    if (codec->id == AV_CODEC_ID_PRORES) av_opt_set(c->priv_data, "profile", "4444", 0);
    // Must agree with the conversion rules: StillEncoder::encode and open_encoder ask for full
    // range under the same test, or the samples and their tag would differ.
    if (is_jpeg_like(codec)) c->color_range = AVCOL_RANGE_JPEG;
}

// A frame with buffers of its own, not cleared. Format and size must be set before
// av_frame_get_buffer, which works out the planes from them; whatever makes it fail is thrown as
// bad_alloc.
FramePtr frame_for(AVPixelFormat f, int w, int h) {
    FramePtr frame(av_frame_alloc());
    if (frame == nullptr) throw std::bad_alloc();
    frame->format = f;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
    return frame;
}

}  // namespace

// The extension comes without its dot, as the table has it. The result points into the static
// table, so it stays valid for the whole run; null means an unknown extension.
const OutputFormat *find_output_format(std::string_view extension) {
    const std::string e = host::lowered(extension);
    for (const OutputFormat &f : kFormats)
        if (e == f.extension) return &f;
    return nullptr;
}

// In table order, with both spellings of JPEG and TIFF.
std::string output_format_names() {
    std::string names;
    for (const OutputFormat &f : kFormats) names += std::string(names.empty() ? "" : ", ") + f.extension;
    return names;
}

// Throws UsageError at the first setting that does not fit. The encoder is looked up first because
// each later test reads it.
void check_encode_options(const OutputFormat &format, const EncodeOptions &options) {
    const AVCodec *codec = encoder_of(format, options);
    // The default encoder can be missing from an FFmpeg build too, so the message names it when
    // --codec was not given. The type test turns away audio encoders.
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO)
        throw UsageError("--codec " + host::quoted(options.codec.empty() ? std::string(format.codec) : options.codec) +
                         ": no such video encoder in this FFmpeg");
    // --codec may only repeat a still format's own encoder: png passes for a .png file and fails
    // for a .jpg one.
    if (format.still() && !options.codec.empty() && codec->name != std::string(format.codec))
        throw UsageError(std::string("--codec: ") + format.extension + " pictures are always written by " +
                         format.codec);
    if (!format.still()) {
        const AVOutputFormat *muxer = av_guess_format(format.muxer, nullptr, nullptr);
        // Only a plain 0 means no. A negative answer means the muxer does not know, and the matter
        // is left to write_header.
        if (muxer != nullptr && avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL) == 0)
            throw UsageError(std::string("--codec ") + codec->name + ": a " + format.extension +
                             " file cannot hold it");
    }
    if (!options.pix_fmt.empty()) {
        const NamedLayout named = named_layout(options.pix_fmt);
        // StillEncoder writes these layouts with write_float_tiff instead of the encoder, so they
        // are allowed even when the encoder does not list them.
        const bool float_tiff = codec->id == AV_CODEC_ID_TIFF && is_float_tiff_layout(named.format);
        // Half samples are for EXR alone: gbrapf16le is refused for a .tif, though its float form
        // gbrapf32le would pass.
        if (named.format == AV_PIX_FMT_NONE || !(takes(codec, named.format) || float_tiff) ||
            (named.half && codec->id != AV_CODEC_ID_EXR))
            throw UsageError("--pix-fmt " + host::quoted(options.pix_fmt) + ": " + codec->name + " takes " + layouts_of(codec) +
                             (codec->id == AV_CODEC_ID_EXR ? ", and their half forms (f16 for f32)" : "") +
                             (codec->id == AV_CODEC_ID_TIFF ? ", grayf32le, gbrpf32le and gbrapf32le" : ""));
    }
    if (options.crf && !has_option(codec, "crf"))
        throw UsageError(std::string("--crf: ") + codec->name + " has no constant-quality setting; try --quality");
    // Tested by codec id, so any encoder of these four formats passes. WebP gets its own option in
    // apply_quality, the other three a quantiser.
    if (options.quality && codec->id != AV_CODEC_ID_MJPEG && codec->id != AV_CODEC_ID_WEBP &&
        codec->id != AV_CODEC_ID_PRORES && codec->id != AV_CODEC_ID_MPEG4)
        throw UsageError(std::string("--quality: ") + codec->name + " takes no quality setting" +
                         (has_option(codec, "crf") ? "; try --crf" : ""));
}

// Opens nothing: each encode() sets up its own context, so one StillEncoder can write many
// pictures.
StillEncoder::StillEncoder(const OutputFormat &format, const EncodeOptions &options)
    : format_(format), options_(options) {}

namespace {

// The picture as one file of the encoder's format.
EncodedFile encode_one(AVCodecContext *c, const AVFrame *frame, const std::string &name) {
    // The library's last logged line says more than the error code, so the code's text is used
    // only when nothing was logged. Returns the Failure for the caller to throw.
    const auto failed = [&](int err) {
        return Failure("cannot write " + name + ": " + (library_message().empty() ? error_text(err) : library_message()));
    };
    EncodedFile file(av_packet_alloc());
    if (file.packet == nullptr) throw std::bad_alloc();
    int err = avcodec_send_frame(c, frame);
    // The null frame starts the flush, so an encoder that would hold the picture back gives it
    // now. A flushed context takes no further picture, which is why each one gets a new context.
    if (err >= 0) err = avcodec_send_frame(c, nullptr);
    if (err >= 0) err = avcodec_receive_packet(c, file.packet);
    if (err < 0) throw failed(err);
    // Still encoders give the whole file in one packet; anything after it means another kind of encoder.
    const PacketPtr more(av_packet_alloc());
    if (more == nullptr) throw std::bad_alloc();
    err = avcodec_receive_packet(c, more.get());
    // Only AVERROR_EOF shows that the encoder has nothing left; a further packet would be missing
    // from the file.
    if (err != AVERROR_EOF) throw Failure("cannot write " + name + ": the encoder made more than one picture");
    return file;
}

}  // namespace

// Swapping hands the old packet to o, whose destructor frees it, and makes self-assignment
// harmless.
EncodedFile &EncodedFile::operator=(EncodedFile &&o) noexcept {
    std::swap(packet, o.packet);
    return *this;
}
// av_packet_free accepts a null packet.
EncodedFile::~EncodedFile() { av_packet_free(&packet); }
// Without a packet, data() is null and size() is 0, so both can be called on an empty file.
const uint8_t *EncodedFile::data() const { return packet ? packet->data : nullptr; }
std::size_t EncodedFile::size() const { return packet ? static_cast<std::size_t>(packet->size) : 0; }

// Takes the world over and frees it once its samples are in a frame, so the encoder does not run
// with both in memory. `half` counts only for EXR, and only when --pix-fmt is not given.
EncodedFile StillEncoder::encode(host::World &&world, const std::string &name, bool alpha, bool half) {
    const AVCodec *codec = encoder_of(format_, options_);
    if (codec == nullptr) throw Failure("cannot write " + name + ": no encoder " + format_.codec);
    // --pix-fmt decides before the world does: an 8-bit world with gbrpf32le takes this path, and
    // a float world with rgb48le goes on to FFmpeg's encoder.
    if (codec->id == AV_CODEC_ID_TIFF) {
        // Float samples, of a float world or by --pix-fmt, go to libtiff.
        const AVPixelFormat f = !options_.pix_fmt.empty() ? named_layout(options_.pix_fmt).format
                                : world.is_float()       ? (alpha ? AV_PIX_FMT_GBRAPF32LE : AV_PIX_FMT_GBRPF32LE)
                                                         : AV_PIX_FMT_NONE;
        if (is_float_tiff_layout(f)) {
            FramePtr frame = frame_for(f, world.width(), world.height());
            converter_.to_frame(world, *frame, {AVCOL_SPC_BT470BG, true});
            { const host::World released = std::move(world); }
            const std::vector<uint8_t> bytes = write_float_tiff(*frame, name);
            // The samples now live in bytes; the frame goes before the packet below takes memory
            // for a second copy of them.
            frame.reset();
            // Packet sizes are int, and av_new_packet adds the padding on top; a larger size would
            // not survive the cast below.
            if (bytes.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
                throw Failure("cannot write " + name + ": the float TIFF would pass 2 GB");
            // Copied into a packet so that this path returns the same kind of EncodedFile as the
            // encoder's.
            EncodedFile file(av_packet_alloc());
            if (file.packet == nullptr || av_new_packet(file.packet, static_cast<int>(bytes.size())) < 0) throw std::bad_alloc();
            std::memcpy(file.packet->data, bytes.data(), bytes.size());
            return file;
        }
    }
    const CodecPtr c(avcodec_alloc_context3(codec));
    if (c == nullptr) throw std::bad_alloc();
    c->width = world.width();
    c->height = world.height();
    // -1: a world brings no source layout to keep.
    c->pix_fmt = layout_for(codec, format_, options_, world.depth(), alpha, -1);
    // A video encoder does not open without a time base, even for one picture.
    c->time_base = {1, 25};
    c->thread_count = 1;
    // Before avcodec_open2, which is when the encoder reads its options.
    apply_quality(c.get(), codec, options_);
    // Half as the input had, unless --pix-fmt says which.
    if (codec->id == AV_CODEC_ID_EXR && (options_.pix_fmt.empty() ? half : named_layout(options_.pix_fmt).half))
        av_opt_set(c->priv_data, "format", "half", 0);
    // BT.601's matrix, the one JFIF uses, and full range for JPEG alone. RGB layouts have no use
    // for the matrix.
    const YuvRules rules{AVCOL_SPC_BT470BG, is_jpeg_like(codec)};
    const int opened = avcodec_open2(c.get(), codec, nullptr);
    if (opened < 0)
        throw Failure("cannot write " + name + ": " + (library_message().empty() ? error_text(opened) : library_message()));
    const FramePtr frame = frame_for(c->pix_fmt, world.width(), world.height());
    converter_.to_frame(world, *frame, rules);
    { const host::World released = std::move(world); }
    frame->pts = 0;
    return encode_one(c.get(), frame.get(), name);
}

// For a frame whose samples should reach the file without passing through a world. Its own layout
// decides, not --pix-fmt or layout_for, and the caller's frame is left as it was.
EncodedFile StillEncoder::encode(const AVFrame &frame, const std::string &name) {
    const AVCodec *codec = encoder_of(format_, options_);
    if (codec == nullptr) throw Failure("cannot write " + name + ": no encoder " + format_.codec);
    const AVPixelFormat given = static_cast<AVPixelFormat>(frame.format);
    // Declared outside the branch because input may point to it until encode_one returns.
    FramePtr converted;
    const AVFrame *input = &frame;
    // takes() is true for an encoder without a list, so pix_fmts is not null inside this branch.
    if (!takes(codec, given)) {
        // RGB samples of another byte order or packing: libswscale moves them unchanged.
        const AVPixelFormat to = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, given, has_alpha(given), nullptr);
        converted = frame_for(to, frame.width, frame.height);
        const ScalerPtr sws(sws_getContext(frame.width, frame.height, given, frame.width, frame.height, to,
                                           SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
        if (sws == nullptr) throw Failure("cannot write " + name + ": cannot convert the picture for " + codec->name);
        sws_scale(sws.get(), frame.data, frame.linesize, 0, frame.height, converted->data, converted->linesize);
        input = converted.get();
    }
    const CodecPtr c(avcodec_alloc_context3(codec));
    if (c == nullptr) throw std::bad_alloc();
    c->width = frame.width;
    c->height = frame.height;
    // The layout of the frame really sent, which after a conversion is not `given`.
    c->pix_fmt = static_cast<AVPixelFormat>(input->format);
    c->time_base = {1, 25};
    c->thread_count = 1;
    apply_quality(c.get(), codec, options_);
    const int opened = avcodec_open2(c.get(), codec, nullptr);
    if (opened < 0)
        throw Failure("cannot write " + name + ": " + (library_message().empty() ? error_text(opened) : library_message()));
    return encode_one(c.get(), input, name);
}

// Keeps `out` and source.input without owning them: both must outlive the writer, since
// write_other reads the input's time bases. The steps have a fixed order: open_encoder asks the
// muxer for its flags, the stream copies the opened encoder's parameters, and the header needs
// every stream in place.
VideoWriter::VideoWriter(std::FILE *out, bool seekable, const std::string &name, const OutputFormat &format,
                         const EncodeOptions &options, const VideoSource &source, int width, int height, PixelDepth depth)
    : name_(name), out_(out), input_(source.input), width_(width), height_(height), rules_(source.rules) {
    // Needed before the first FFmpeg call, so that library_message() has the reason when one
    // fails.
    quiet_library_logs();
    try {
        open_container(format, seekable);
        const AVCodec *codec = encoder_of(format, options);
        packet_.reset(av_packet_alloc());
        if (packet_ == nullptr) throw std::bad_alloc();
        open_encoder(codec, format, options, source, depth);
        AVStream *video = add_video_stream();
        if (source.input != nullptr) carry_over_input(source, format, *video);
        write_header(format, seekable);
        // In the encoder's size, which can be smaller than width_ x height_ when open_encoder cut
        // it.
        frame_ = frame_for(encoder_->pix_fmt, encoder_->width, encoder_->height);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the release order has to be
        // kept here.
        release();
        throw;
    }
}

void VideoWriter::open_container(const OutputFormat &format, bool seekable) {
    AVFormatContext *muxer = nullptr;
    const int made = avformat_alloc_output_context2(&muxer, nullptr, format.muxer, nullptr);
    // Owned before the result is tested, so a failure leaks nothing.
    muxer_.reset(muxer);
    if (made < 0 || muxer_ == nullptr) throw std::bad_alloc();
    constexpr int kBuffer = 1 << 16;
    // From av_malloc because the I/O context may replace its buffer, which must then be freed with
    // av_free.
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
    // The callbacks get `this` as their opaque pointer, so the writer must stay at one address
    // while the muxer lives.
    io_.reset(buffer ? avio_alloc_context(buffer, kBuffer, 1, this, nullptr, write_bytes, seekable ? seek : nullptr)
                     : nullptr);
    if (io_ == nullptr) {
        // A failed avio_alloc_context leaves the buffer with its caller; av_free accepts null if
        // the buffer itself was what failed.
        av_free(buffer);
        throw std::bad_alloc();
    }
    // Tells the muxer whether it may go back and fill in sizes or an index.
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    muxer_->pb = io_.get();
    // The library then leaves pb alone when the muxer is freed; io_ owns it.
    muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
}

AVStream *VideoWriter::add_video_stream() {
    AVStream *video = avformat_new_stream(muxer_.get(), nullptr);
    if (video == nullptr) throw std::bad_alloc();
    // Only after the encoder is open, since codec headers (extradata) may be made while it opens.
    avcodec_parameters_from_context(video->codecpar, encoder_.get());
    // Only a wish: avformat_write_header may choose another time base, so drain() rescales every
    // packet.
    video->time_base = encoder_->time_base;
    video->avg_frame_rate = encoder_->framerate;
    video->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    video_out_ = video->index;
    return video;
}

void VideoWriter::carry_over_input(const VideoSource &source, const OutputFormat &format, AVStream &video) {
    av_dict_copy(&muxer_->metadata, source.input->metadata, 0);
    // Input stream index to output index, -1 for streams left out. With video 0, audio 1, data 2
    // and subtitles 3 all else copied, it becomes -1, 1, -1, 2: the video keeps -1 because its
    // packets come from the encoder, as output stream 0.
    stream_map_.assign(source.input->nb_streams, -1);
    for (unsigned i = 0; i < source.input->nb_streams; ++i) {
        const AVStream *in = source.input->streams[i];
        if (static_cast<int>(i) == source.video_stream) {
            av_dict_copy(&video.metadata, in->metadata, 0);
            // Rotation rides in the display matrix, unless the frames were turned upright.
            size_t size = 0;
            const uint8_t *matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
            if (matrix != nullptr && source.display_matrix) {
                uint8_t *copy = av_stream_new_side_data(&video, AV_PKT_DATA_DISPLAYMATRIX, size);
                if (copy != nullptr) std::memcpy(copy, matrix, size);
            }
            continue;
        }
        const AVMediaType type = in->codecpar->codec_type;
        if (!source.copy_others || (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)) continue;
        // Asked per stream, so the message can name the one that does not fit.
        if (avformat_query_codec(muxer_->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            throw Failure("cannot write " + name_ + ": a " + format.extension + " file cannot hold the " +
                          av_get_media_type_string(type) + " stream (" + avcodec_get_name(in->codecpar->codec_id) +
                          ") of the input; add --no-audio to leave the other streams out");
        AVStream *copy = avformat_new_stream(muxer_.get(), nullptr);
        if (copy == nullptr || avcodec_parameters_copy(copy->codecpar, in->codecpar) < 0) throw std::bad_alloc();
        // The tag belongs to the input's container; 0 lets the muxer pick its own for the codec.
        copy->codecpar->codec_tag = 0;
        copy->time_base = in->time_base;
        copy->disposition = in->disposition;
        av_dict_copy(&copy->metadata, in->metadata, 0);
        stream_map_[i] = copy->index;
    }
}

void VideoWriter::write_header(const OutputFormat &format, bool seekable) {
    AVDictionary *mux_options = nullptr;
    // A pipe cannot be rewound to write the index at the front: write it in fragments.
    if (!seekable && (std::strcmp(format.muxer, "mp4") == 0 || std::strcmp(format.muxer, "mov") == 0))
        av_dict_set(&mux_options, "movflags", "frag_keyframe+empty_moov", 0);
    // Takes out the options it used and leaves the rest, so the dictionary is freed whether or not
    // it succeeds.
    const int header = avformat_write_header(muxer_.get(), &mux_options);
    av_dict_free(&mux_options);
    if (header >= 0) return;
    // Copied streams may be the cause, so the message offers --no-audio only when there are some.
    if (std::any_of(stream_map_.begin(), stream_map_.end(), [](int s) { return s >= 0; }))
        throw Failure("cannot write " + name_ + ": a " + format.extension + " file cannot hold these streams (" +
                      library_message() + "); add --no-audio to leave the other streams out");
    const std::string detail = library_message().empty() ? error_text(header) : library_message();
    throw Failure("cannot write " + name_ + ": cannot start the file (" + detail + ")");
}

// Settles the layout and rules_, then tries to open encoder_ at the full size and, if that fails,
// at the cut one. rules_ starts as the source's and stays so for a YUV source going to a YUV
// layout, apart from the range for JPEG.
void VideoWriter::open_encoder(const AVCodec *codec, const OutputFormat &format, const EncodeOptions &options,
                               const VideoSource &source, PixelDepth depth) {
    const AVPixelFormat layout = layout_for(codec, format, options, depth, source.alpha, source.source_format);
    const bool rgb = (av_pix_fmt_desc_get(layout)->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    int primaries = source.primaries, transfer = source.transfer;
    if (!rgb && !source.yuv) {
        // The matrix a player takes for an untagged stream of this size, so
        // it decodes right whether it reads the tags or guesses; the RGB
        // itself is taken as sRGB, whose primaries are BT.709's.
        rules_ = {height_ >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M, false};
        if (primaries == AVCOL_PRI_UNSPECIFIED) primaries = AVCOL_PRI_BT709;
        if (transfer == AVCOL_TRC_UNSPECIFIED) transfer = AVCOL_TRC_BT709;
    }
    if (rgb) rules_.full_range = true;
    if (is_jpeg_like(codec)) rules_.full_range = true;
    // Encoders of subsampled chroma may refuse an odd size (x264 does, VP9
    // does not): those get the size cut down to whole chroma samples.
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(layout);
    // Clears the low bits that do not fill a chroma sample: in 4:2:0 (shift 1) 1919 x 1081 becomes
    // 1918 x 1080, while in 4:4:4 (shift 0) nothing changes.
    const int cut_w = width_ & ~((1 << d->log2_chroma_w) - 1), cut_h = height_ & ~((1 << d->log2_chroma_h) - 1);
    for (const bool cut : {false, true}) {
        if (cut && cut_w == width_ && cut_h == height_) break;
        // A new context for each try, as one that failed to open is not used again.
        encoder_.reset(avcodec_alloc_context3(codec));
        if (encoder_ == nullptr) throw std::bad_alloc();
        encoder_->width = cut ? cut_w : width_;
        encoder_->height = cut ? cut_h : height_;
        encoder_->pix_fmt = layout;
        encoder_->time_base = {source.time_base_num, source.time_base_den};
        encoder_->framerate = {source.frame_rate_num, source.frame_rate_den};
        encoder_->thread_count = options.limits.threads;
        // A negative lookahead leaves the encoder's default in place.
        if (const char *lookahead = lookahead_option(codec->name); lookahead != nullptr && options.limits.lookahead >= 0)
            av_opt_set_int(encoder_->priv_data, lookahead, options.limits.lookahead, 0);
        encoder_->colorspace = rgb ? AVCOL_SPC_RGB : static_cast<AVColorSpace>(rules_.matrix);
        encoder_->color_range = rules_.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        encoder_->color_primaries = static_cast<AVColorPrimaries>(primaries);
        encoder_->color_trc = static_cast<AVColorTransferCharacteristic>(transfer);
        apply_quality(encoder_.get(), codec, options);
        // Such containers keep the codec headers once in the stream header instead of in the
        // packets; the encoder must know before it opens.
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (source.input != nullptr && source.video_stream >= 0) {
            const AVRational sar = source.input->streams[source.video_stream]->sample_aspect_ratio;
            // Turning by a quarter swaps the sides of each pixel as well: 4:3 becomes 3:4.
            encoder_->sample_aspect_ratio = source.quarter_turn ? AVRational{sar.den, sar.num} : sar;
        }
        const int opened = avcodec_open2(encoder_.get(), codec, nullptr);
        if (opened >= 0) return;
        // No other size is left to try, so the error is final; otherwise the loop goes on to the
        // cut size.
        if (cut || (cut_w == width_ && cut_h == height_)) {
            const std::string detail = library_message().empty() ? error_text(opened) : library_message();
            throw Failure("cannot write " + name_ + ": cannot start " + codec->name + " (" + detail + ")");
        }
    }
}

// Frees without finishing: the trailer is written only by finish().
VideoWriter::~VideoWriter() { release(); }

// In this order: the encoder's frames and packets, the encoder, the muxer, its I/O.
void VideoWriter::release() {
    frame_.reset();
    packet_.reset();
    encoder_.reset();
    // The muxer points to io_ through pb, so it goes first.
    muxer_.reset();
    io_.reset();
}

// Called from the library's C code, so it stores the error and returns it instead of throwing;
// check() and finish() report it. A short write is a failure too, and EIO stands in when errno is
// 0, since zero in write_error_ means no error.
int VideoWriter::write_bytes(void *opaque, uint8_t *buf, int size) {
    auto *self = static_cast<VideoWriter *>(opaque);
    if (std::fwrite(buf, 1, static_cast<std::size_t>(size), self->out_) != static_cast<std::size_t>(size)) {
        self->write_error_ = errno != 0 ? errno : EIO;
        return AVERROR(self->write_error_);
    }
    return size;
}

int64_t VideoWriter::seek(void *opaque, int64_t offset, int whence) {
    auto *self = static_cast<VideoWriter *>(opaque);
    // AVSEEK_SIZE asks for the file's size without moving.
    if (whence & AVSEEK_SIZE) {
        // fstat does not see bytes still in stdio's buffer.
        std::fflush(self->out_);
        struct stat st {};
        return ::fstat(::fileno(self->out_), &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag, mixed into whence; fseeko does not know it.
    if (::fseeko(self->out_, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ::ftello(self->out_);
}

void VideoWriter::check(int err, const char *what) {
    if (err >= 0) return;
    // The system's reason, such as a full disk, comes before the library's, which would only
    // report the failed write.
    if (write_error_ != 0) throw Failure("cannot write " + name_ + ": " + std::strerror(write_error_));
    throw Failure("cannot write " + name_ + ": " + what + " (" +
                  (library_message().empty() ? error_text(err) : library_message()) + ")");
}

// Moves every packet that is ready from the encoder to the muxer.
void VideoWriter::drain(bool flushing) {
    for (;;) {
        const int got = avcodec_receive_packet(encoder_.get(), packet_.get());
        // EAGAIN means the encoder wants more frames first. The end is expected only while
        // flushing; at any other time it is an error.
        if (got == AVERROR(EAGAIN) || (flushing && got == AVERROR_EOF)) return;
        check(got, "cannot encode");
        // From the encoder's ticks to those the muxer settled on: pts 3 at 1/25 becomes 1536 at
        // 1/12800.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, muxer_->streams[video_out_]->time_base);
        packet_->stream_index = video_out_;
        // Takes over the packet's data and leaves packet_ blank for the next round. The muxer may
        // hold packets back to order them across streams.
        check(av_interleaved_write_frame(muxer_.get(), packet_.get()), "cannot write a frame");
    }
}

void VideoWriter::write(const host::World &world, int64_t pts) {
    // Compared with the size asked for, not with the one the encoder may have been cut to.
    if (world.width() != width_ || world.height() != height_)
        throw Failure("cannot write " + name_ + ": a frame of " + std::to_string(world.width()) + " x " +
                      std::to_string(world.height()) + " pixels in a video of " + std::to_string(width_) + " x " +
                      std::to_string(height_));
    // The encoder may still refer to the last picture's buffers; this gives the frame new ones in
    // that case, so a queued picture is not overwritten.
    check(av_frame_make_writable(frame_.get()), "cannot encode");
    converter_.to_frame(world, *frame_, rules_);
    write(*frame_, pts);
}

// The frame must have the layout and encoded size that layout() reports, and pts counts in the
// encoder's time base. The caller's frame is changed: its pts and colour tags are set here.
void VideoWriter::write(AVFrame &frame, int64_t pts) {
    frame.pts = pts;
    // Some encoders (ProRes) write the frame's tags, not the stream's, into every frame.
    frame.colorspace = encoder_->colorspace;
    frame.color_range = encoder_->color_range;
    frame.color_primaries = encoder_->color_primaries;
    frame.color_trc = encoder_->color_trc;
    check(avcodec_send_frame(encoder_.get(), &frame), "cannot encode");
    // Emptying the encoder after each frame keeps the next avcodec_send_frame from being refused
    // with EAGAIN.
    drain(false);
}

EncoderLayout VideoWriter::layout() const {
    return {encoder_->pix_fmt, width_, height_, encoder_->width, encoder_->height, rules_};
}

// Needs only a writer's layout(), not the writer, so frames can be converted apart from it and
// then handed to write(AVFrame &). Each call makes a new frame.
FramePtr encoder_frame(const host::World &world, const EncoderLayout &layout, FrameConverter &converter) {
    FramePtr frame = frame_for(static_cast<AVPixelFormat>(layout.pixel_format), layout.encoded_width, layout.encoded_height);
    converter.to_frame(world, *frame, layout.rules);
    return frame;
}

// Takes the packet over; one from a stream that is not copied is dropped without an error.
void VideoWriter::write_other(PacketPtr packet) {
    const int in = packet->stream_index;
    if (in < 0 || static_cast<std::size_t>(in) >= stream_map_.size() || stream_map_[in] < 0) return;
    // From the input stream's ticks to the output's, so the input must still be open.
    av_packet_rescale_ts(packet.get(), input_->streams[in]->time_base, muxer_->streams[stream_map_[in]]->time_base);
    packet->stream_index = stream_map_[in];
    // The byte position was the input file's and means nothing in this one.
    packet->pos = -1;
    const int err = av_interleaved_write_frame(muxer_.get(), packet.get());
    packet.reset();
    check(err, "cannot write a packet");
}

// Call once, after the last frame and packet: the null frame makes the encoder give up what it
// still holds, and those packets must be in before the trailer.
void VideoWriter::finish() {
    check(avcodec_send_frame(encoder_.get(), nullptr), "cannot encode");
    drain(true);
    check(av_write_trailer(muxer_.get()), "cannot finish the file");
    // avio_flush returns nothing, so an error in these last bytes shows only in write_error_.
    avio_flush(io_.get());
    if (write_error_ != 0) throw Failure("cannot write " + name_ + ": " + std::strerror(write_error_));
}

}  // namespace splintra::cli

#if defined(__SANITIZE_ADDRESS__)
// When libx264 refuses to start (an odd size in 4:2:0, which open_encoder
// then retries cut down), the libraries leave its parameter strings behind:
// a few bytes of theirs, once per output, that LeakSanitizer would report.
extern "C" const char *__lsan_default_suppressions() { return "leak:libx264.so\n"; }
#endif
