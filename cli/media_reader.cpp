#include "cli/media_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli/errors.h"
#include "cli/exr_header.h"
#include "cli/float_tiff.h"

namespace splintra::cli {

namespace {

thread_local std::string last_message;
// The libraries' own refusal of a picture's size, which a decoder's vaguer
// message follows: "Picture size 25000x25000 is invalid".
thread_local std::string size_message;
// The demuxer's last complaint, for an end of file that came too early:
// "File ended prematurely".
thread_local std::string demuxer_message;

bool from_demuxer(void *avcl) {
    if (avcl == nullptr) return false;
    const AVClass *c = *static_cast<const AVClass *const *>(avcl);
    if (c == nullptr) return false;
    return (c->get_category ? c->get_category(avcl) : c->category) == AV_CLASS_CATEGORY_DEMUXER;
}

void log_to_message(void *avcl, int level, const char *fmt, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int prefix = 1;
    av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Keep the message after the contexts' "[png @ 0x...] " prefixes.
    while (text.rfind('[', 0) == 0 && text.find("] ") != std::string::npos) text.erase(0, text.find("] ") + 2);
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (text.rfind("Picture size ", 0) == 0) size_message = text;
    if (from_demuxer(avcl)) demuxer_message = text;
    if (!text.empty()) last_message = text;
}

constexpr std::size_t kIoBuffer = 1 << 16;

constexpr char kFormats[] =
    "mov,matroska,avi,mpegts,mpeg,mxf,flv,ogg,nut,asf,ivf,yuv4mpegpipe,gif,apng,image2,png_pipe,jpeg_pipe,"
    "tiff_pipe,dpx_pipe,exr_pipe,webp_pipe,bmp_pipe,gif_pipe,ppm_pipe,pgm_pipe,pfm_pipe";

}  // namespace

std::string library_message() { return last_message; }

void quiet_library_logs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_to_message); });
}

std::string error_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

MediaReader::MediaReader(const std::string &path, int64_t max_pixels, bool frame_threads) : name_(printable(path)) {
    if (path != "-") {
        // The libraries' own open fails with vaguer words; name the common cases plainly.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw Failure("cannot read " + name_ + ": " + std::strerror(EISDIR));
    }
    // "file:" keeps a name with a colon from being taken for another protocol.
    open_or_release(path == "-" ? "pipe:0" : "file:" + path, max_pixels, frame_threads);
}

void MediaReader::open_or_release(const std::string &url, int64_t max_pixels, bool frame_threads) {
    try {
        open(url, max_pixels, frame_threads);
    } catch (...) {
        release();
        throw;
    }
}

MediaReader::MediaReader(const std::string &name, const uint8_t *data, std::size_t size, int64_t max_pixels)
    : name_(printable(name)), memory_{data, size, 0} {
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
    memory_io_.reset(buffer ? avio_alloc_context(buffer, kIoBuffer, 0, &memory_, read_memory, nullptr, nullptr) : nullptr);
    if (memory_io_ == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    open_or_release("", max_pixels, false);
}

int MediaReader::read_memory(void *opaque, uint8_t *buf, int size) {
    auto *m = static_cast<Memory *>(opaque);
    const std::size_t n = std::min(static_cast<std::size_t>(size), m->size - m->at);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, m->data + m->at, n);
    m->at += n;
    return static_cast<int>(n);
}

// Refuses a picture over the limit before the decoder allocates it.
int MediaReader::get_buffer(AVCodecContext *c, AVFrame *frame, int flags) {
    auto *self = static_cast<MediaReader *>(c->opaque);
    if (int64_t{frame->width} * frame->height > self->max_pixels_) {
        self->refused_width_ = frame->width;
        self->refused_height_ = frame->height;
        return AVERROR(ERANGE);
    }
    return avcodec_default_get_buffer2(c, frame, flags);
}

void MediaReader::open(const std::string &url, int64_t max_pixels, bool frame_threads) {
    quiet_library_logs();
    last_message.clear();
    size_message.clear();
    max_pixels_ = max_pixels;
    AVFormatContext *input = avformat_alloc_context();
    if (input == nullptr) throw std::bad_alloc();
    if (memory_io_ != nullptr) {
        input->pb = memory_io_.get();
        input->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    AVDictionary *options = nullptr;
    // Only the file or the pipe named (bytes in memory: nothing at all), so
    // a playlist or a reference file inside cannot reach elsewhere.
    av_dict_set(&options, "protocol_whitelist", memory_io_ != nullptr ? "none" : "file,pipe", 0);
    // The containers and picture formats pictures come in; the libraries'
    // many other demuxers stay out of reach of a hostile file.
    av_dict_set(&options, "format_whitelist", kFormats, 0);
    const int opened = avformat_open_input(&input, url.c_str(), nullptr, &options);  // a failed open frees it
    av_dict_free(&options);
    format_.reset(input);
    if (opened < 0) {
        if (opened == AVERROR_INVALIDDATA || last_message.find("not on whitelist") != std::string::npos)
            throw Failure(name_ + ": not a picture or video file this tool can read");
        fail("cannot open", opened);
    }
    const std::string demuxer = format_->iformat->name;
    still_ = demuxer == "image2" || (demuxer.size() > 5 && demuxer.compare(demuxer.size() - 5, 5, "_pipe") == 0);

    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (packet_ == nullptr || frame_ == nullptr) throw std::bad_alloc();
    // A picture from a pipe is cut from the stream by a parser that only probing sets up.
    const bool needs_probe = !still_ || (format_->pb != nullptr && !(format_->pb->seekable & AVIO_SEEKABLE_NORMAL));
    if (needs_probe) {
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVCodecParameters *p = format_->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO && int64_t{p->width} * p->height > max_pixels_)
                throw Failure(name_ + ": the picture is " + std::to_string(p->width) + " x " + std::to_string(p->height) +
                              " pixels, more than --max-pixels " + std::to_string(max_pixels_) + " allows");
        }
        // Probing decodes a few frames; the same limit holds there.
        std::vector<AVDictionary *> probe(format_->nb_streams, nullptr);
        for (AVDictionary *&d : probe) av_dict_set_int(&d, "max_pixels", max_pixels_, 0);
        const int found = avformat_find_stream_info(format_.get(), probe.data());
        for (AVDictionary *&d : probe) av_dict_free(&d);
        if (found < 0) fail("cannot read the streams", found);
    }
    const AVCodec *codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr)
        throw Failure(name_ + (stream_ == AVERROR_DECODER_NOT_FOUND ? ": no decoder for its pictures"
                                                                    : ": holds no picture or video stream"));
    codec_ = codec;
    // A still is one picture: extra threads would only hold more memory.
    open_decoder(frame_threads && !still_ ? 0 : 1);
}

void MediaReader::open_decoder(int threads) {
    decoder_.reset(avcodec_alloc_context3(codec_));
    if (decoder_ == nullptr) throw std::bad_alloc();
    const int copied = avcodec_parameters_to_context(decoder_.get(), format_->streams[stream_]->codecpar);
    if (copied < 0) fail("cannot read", copied);
    decoder_->opaque = this;
    decoder_->get_buffer2 = get_buffer;
    decoder_->max_pixels = max_pixels_;
    decoder_->pkt_timebase = format_->streams[stream_]->time_base;
    decoder_->thread_count = threads;
    const int ready = avcodec_open2(decoder_.get(), codec_, nullptr);
    if (ready < 0) fail("cannot decode", ready);
}

void MediaReader::limit_decoder_threads(int threads) {
    if (!still_ && !decoded_any_ && decoder_ != nullptr && (decoder_->thread_count == 0 || decoder_->thread_count > threads))
        open_decoder(threads);
}

MediaReader::~MediaReader() { release(); }

// In this order: the decoder's frames and packets, the decoder, the input, its I/O.
void MediaReader::release() {
    packet_.reset();
    frame_.reset();
    decoder_.reset();
    format_.reset();
    memory_io_.reset();
    others_.clear();
}

AVStream *MediaReader::video() const { return format_->streams[stream_]; }

int64_t MediaReader::frames_by_header() const {
    const AVStream *st = video();
    int64_t frames = st->nb_frames > 0 ? st->nb_frames : 0;
    if (frames == 0 && st->duration > 0 && st->avg_frame_rate.num > 0)
        frames = av_rescale_q(st->duration, st->time_base, av_inv_q(st->avg_frame_rate));
    // Containers such as Matroska give only the whole file's duration.
    if (frames == 0 && format_->duration > 0 && st->avg_frame_rate.num > 0)
        frames = av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(st->avg_frame_rate));
    // A frame takes at least a byte of the file: a header claiming more is no count at all.
    if (const int64_t bytes = avio_size(format_->pb); bytes > 0 && frames > bytes) frames = 0;
    return frames;
}

VideoClock::VideoClock(const MediaReader &reader) : format_(reader.format()) {
    AVStream *st = reader.video();
    const AVRational guessed = av_guess_frame_rate(reader.format(), st, nullptr);
    base_num_ = st->time_base.num;
    base_den_ = st->time_base.den;
    rate_num_ = guessed.num;
    rate_den_ = guessed.den;
}

int64_t VideoClock::frame_ticks(int64_t index) const {
    const AVRational rate = rate_num_ ? AVRational{rate_num_, rate_den_} : AVRational{25, 1};
    return av_rescale_q(index, av_inv_q(rate), AVRational{base_num_, base_den_});
}

int64_t VideoClock::in_scale(int64_t ticks, int scale) const {
    return av_rescale_q(ticks, AVRational{base_num_, base_den_}, AVRational{1, scale});
}

int64_t VideoClock::in_stream(int64_t ticks, int stream) const {
    return av_rescale_q(ticks, AVRational{base_num_, base_den_}, format_->streams[stream]->time_base);
}

void MediaReader::fail(const std::string &what, int err) const {
    // The decoders' own checks of a picture's size word it their way.
    unsigned w = 0, h = 0;
    if (std::sscanf(size_message.c_str(), "Picture size %ux%u", &w, &h) == 2) {
        const std::string size = name_ + ": the picture is " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        if (w == 0 || h == 0) throw Failure(size + ", so it holds none");
        if (uint64_t{w} * h > static_cast<uint64_t>(max_pixels_))
            throw Failure(size + ", more than --max-pixels " + std::to_string(max_pixels_) + " allows");
        throw Failure(size + ", more than FFmpeg's decoders take");
    }
    if (err == AVERROR(ERANGE) && refused_width_ > 0)
        throw Failure(name_ + ": the picture is " + std::to_string(refused_width_) + " x " +
                      std::to_string(refused_height_) + " pixels, more than --max-pixels " +
                      std::to_string(max_pixels_) + " allows");
    const std::string detail = last_message.empty() ? error_text(err) : last_message;
    if (still_ && decoder_ != nullptr && (err == AVERROR_INVALIDDATA || err == AVERROR_EOF)) {
        // The extension chose the decoder: the file may be no such picture at all.
        std::string kind = decoder_->codec->id == AV_CODEC_ID_MJPEG ? "JPEG" : decoder_->codec->name;
        for (char &c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        throw Failure(name_ + ": damaged, truncated or not a " + kind + " picture (" + detail + ")");
    }
    // A pipe cannot go back from an index at the end to the frames before it.
    const bool pipe = format_ != nullptr && format_->pb != nullptr && !(format_->pb->seekable & AVIO_SEEKABLE_NORMAL);
    if (pipe && !decoded_any_ && std::strncmp(format_->iformat->name, "mov,", 4) == 0)
        throw Failure(name_ + ": this mp4 or mov file keeps its index after its frames, which a pipe cannot go "
                              "back to; give the file's name, or move the index to the front (ffmpeg -movflags "
                              "+faststart)");
    if (err == AVERROR_INVALIDDATA || err == AVERROR_EOF)
        throw Failure(name_ + ": damaged or truncated (" + detail + ")");
    throw Failure(name_ + ": " + what + " (" + detail + ")");
}

AVFrame *MediaReader::next() {
    av_frame_unref(frame_.get());
    for (;;) {
        const int got = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (got == 0) {
            decoded_any_ = true;
            return frame_.get();
        }
        if (got == AVERROR_EOF || (got == AVERROR(EAGAIN) && flushed_)) {
            at_end_ = true;
            return nullptr;
        }
        if (got != AVERROR(EAGAIN)) fail("cannot decode", got);
        if (others_limit_ > 0 && others_bytes_ >= others_limit_) return nullptr;
        demuxer_message.clear();
        const int read = av_read_frame(format_.get(), packet_.get());
        if (read == AVERROR_EOF) {
            ended_early_ = demuxer_message;
            flushed_ = true;
            avcodec_send_packet(decoder_.get(), nullptr);
            continue;
        }
        if (read < 0) fail("cannot read", read);
        if (packet_->stream_index == stream_) {
            const auto size = static_cast<std::size_t>(packet_->size);
            if (codec_->id == AV_CODEC_ID_EXR) half_ = exr_holds_half(packet_->data, size);
            if (codec_->id == AV_CODEC_ID_TIFF && still_ && tiff_holds_floats(packet_->data, size)) {
                // The whole file is the packet; what follows is the end of the input.
                read_float_tiff(packet_->data, size, *frame_, max_pixels_, name_);
                av_packet_unref(packet_.get());
                flushed_ = true;
                decoded_any_ = true;
                return frame_.get();
            }
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) fail("cannot decode", sent);
            // A still's one packet is all there is: flush so the picture comes out now.
            if (still_ && !flushed_) {
                flushed_ = true;
                avcodec_send_packet(decoder_.get(), nullptr);
            }
        } else if (keep_others_) {
            PacketPtr copy(av_packet_clone(packet_.get()));
            av_packet_unref(packet_.get());
            if (copy == nullptr) throw std::bad_alloc();
            others_bytes_ += static_cast<std::size_t>(copy->size) + sizeof(AVPacket);
            others_.push_back(std::move(copy));
        } else {
            av_packet_unref(packet_.get());
        }
    }
}

std::vector<PacketPtr> MediaReader::take_others() {
    std::vector<PacketPtr> taken;
    taken.swap(others_);
    others_bytes_ = 0;
    return taken;
}

}  // namespace splintra::cli

#if defined(__SANITIZE_THREAD__)
// FFmpeg's libraries hand frames between their threads with atomics that
// ThreadSanitizer cannot see in code built without it: what they free or
// allocate would show as races that are not there. Our own code stays checked.
extern "C" const char *__tsan_default_suppressions() {
    return "called_from_lib:libavcodec.so\n"
           "called_from_lib:libavutil.so\n"
           "called_from_lib:libavformat.so\n"
           "called_from_lib:libswscale.so\n";
}
#endif
