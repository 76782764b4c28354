/*
 * Converts between picture files and an Image of interleaved RGBA samples. read_image() takes one
 * frame from a MediaReader and lets swscale turn it into RGBA; write_image() copies the samples
 * into a frame, encodes that in memory and then writes the file. Both rely on image.bits: samples
 * are stored in 16 bits either way, but with 8 they keep the range 0 to 255.
 */
#include "cli/media_files.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "cli/errors.h"
#include "cli/ffmpeg_handles.h"
#include "cli/media_writer.h"
#include "cli/output_file.h"

namespace splintra::cli {

Image read_image(const std::string &path, int64_t max_pixels) {
    MediaReader reader(path, max_pixels);
    // The frame belongs to the reader, which must stay alive until sws_scale() is done.
    const AVFrame *frame = reader.next();
    if (frame == nullptr) throw Failure(printable(path) + ": holds no picture");
    Image image;
    image.width = frame->width;
    image.height = frame->height;
    image.bits = is_deep_format(frame->format) ? 16 : 8;
    const AVPixelFormat to = image.bits == 16 ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
    const YuvRules rules = yuv_rules_of(*frame);
    // Source and target have the same size, so only the pixel format and colours are converted.
    const ScalerPtr c(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, to, kSwsExact | SWS_POINT, nullptr, nullptr, nullptr));
    if (c == nullptr) throw Failure(printable(path) + ": cannot convert its pictures");
    // The frame's own matrix and range apply to the source; the 1 asks for full-range output. The
    // last three values are neutral brightness, contrast and saturation.
    sws_setColorspaceDetails(c.get(), sws_getCoefficients(rules.matrix), rules.full_range, sws_getCoefficients(rules.matrix), 1,
                             0, 1 << 16, 1 << 16);
    // Counts samples, not bytes: a width of 100 gives 400 samples, which take 800 bytes at 16
    // bits.
    const std::size_t per_row = static_cast<std::size_t>(image.width) * 4;
    std::vector<uint8_t> bytes(per_row * static_cast<std::size_t>(image.height) * (image.bits / 8));
    uint8_t *dst[4] = {bytes.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(per_row * (image.bits / 8)), 0, 0, 0};
    sws_scale(c.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
    image.rgba.resize(per_row * static_cast<std::size_t>(image.height));
    if (image.bits == 16)
        std::memcpy(image.rgba.data(), bytes.data(), bytes.size());
    else
        for (std::size_t i = 0; i < bytes.size(); ++i) image.rgba[i] = bytes[i];
    return image;
}

void write_image(const std::string &path, const Image &image) {
    const OutputFormat *format = find_output_format(extension_of(path));
    if (format == nullptr || !format->still())
        throw Failure("cannot write " + printable(path) + ": not a picture format (" + output_format_names() + ")");
    const FramePtr frame(av_frame_alloc());
    if (frame == nullptr) throw std::bad_alloc();
    frame->format = image.bits == 16 ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
    frame->width = image.width;
    frame->height = image.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
    const uint16_t *s = image.rgba.data();
    for (int32_t y = 0; y < image.height; ++y) {
        // Rows are found through linesize, because the frame's buffer may pad them; the samples in
        // image.rgba have no padding and advance by n.
        uint8_t *row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        const std::size_t n = static_cast<std::size_t>(image.width) * 4;
        if (image.bits == 16)
            std::memcpy(row, s, n * 2);
        else
            for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(s[i]);
        s += n;
    }
    // Encoding finishes before the output file is opened, so a picture that cannot be encoded
    // never gets that far.
    StillEncoder encoder(*format, {});
    const EncodedFile bytes = encoder.encode(*frame, printable(path));
    OutputFile out(path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size())
        throw Failure("cannot write " + printable(path) + ": " + std::strerror(errno));
    // Reached only when fwrite() took all the bytes; a short write throws before it.
    out.commit();
}

}  // namespace splintra::cli
