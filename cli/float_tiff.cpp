/*
 * Reads and writes float TIFFs held in memory, by giving libtiff callbacks that work on a Memory
 * instead of a file. Reading checks the tags, allocates the frame, then copies scanlines into
 * FFmpeg's planes; writing interleaves the planes into scanlines and lets the file grow in a
 * vector. The callbacks and the error handler hold a plain pointer to the Memory, so each function
 * declares it before the TIFF handle, which is then closed first, even on a throw.
 */
#include "cli/float_tiff.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

// libtiff's old integer type names stay out: the host SDK has an int32 of its own.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cli/errors.h"

namespace splintra::cli {

namespace {

// A TIFF file in memory, read from the bytes given or written into `out`,
// and the first complaint libtiff made about it.
struct Memory {
    Memory(const uint8_t *d, std::size_t n) : data(d), size(n) {}
    explicit Memory(std::vector<uint8_t> &into) : out(&into) {}
    const uint8_t *data = nullptr;
    std::size_t size = 0;
    // Non-null means writing: the size is then the vector's, and `data` and `size` stay empty.
    // When reading it is null, and write_bytes refuses.
    std::vector<uint8_t> *out = nullptr;
    toff_t at = 0;
    std::string error;
};

// Gives fewer bytes than asked at the end: at 90 of 100, a request for 20 gets 10, and the next
// gets 0.
tmsize_t read_bytes(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<Memory *>(h);
    if (m->at >= m->size || n <= 0) return 0;
    const std::size_t got = std::min(static_cast<std::size_t>(n), static_cast<std::size_t>(m->size - m->at));
    std::memcpy(buf, m->data + m->at, got);
    m->at += got;
    return static_cast<tmsize_t>(got);
}

// Overwrites what lies under the position and grows the vector only past its end: 8 bytes at 96 of
// 100 make it 104. libtiff goes back to fill in offsets, so writes do not only append.
tmsize_t write_bytes(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<Memory *>(h);
    if (m->out == nullptr || n < 0) return -1;
    const std::size_t end = static_cast<std::size_t>(m->at) + static_cast<std::size_t>(n);
    if (end > m->out->size()) m->out->resize(end);
    std::memcpy(m->out->data() + m->at, buf, static_cast<std::size_t>(n));
    m->at = end;
    return n;
}

toff_t file_size(thandle_t h) {
    const auto *m = static_cast<const Memory *>(h);
    return m->out != nullptr ? m->out->size() : m->size;
}

// A position past the end is accepted: a read there gives 0 bytes, and a write fills the gap with
// zeros. toff_t is unsigned, so a step back arrives as a wrapped value and the sum wraps round to
// the right place.
toff_t seek(thandle_t h, toff_t offset, int whence) {
    auto *m = static_cast<Memory *>(h);
    const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? file_size(h) : 0;
    m->at = base + offset;
    return m->at;
}

int close_file(thandle_t) { return 0; }
// Zero tells libtiff there is no mapping, so it goes through read_bytes.
int no_map(thandle_t, void **, toff_t *) { return 0; }
void no_unmap(thandle_t, void *, toff_t) {}

int keep_error(TIFF *, void *user, const char *, const char *fmt, va_list args) {
    auto *m = static_cast<Memory *>(user);
    if (m->error.empty()) {
        // A longer message is cut to 511 characters.
        char line[512];
        std::vsnprintf(line, sizeof line, fmt, args);
        m->error = line;
    }
    return 1;  // handled: libtiff prints nothing
}

int ignore_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct TiffClose {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

// The handlers are set for this one handle, not for the whole process, so each open file reports
// into its own Memory. The result is null when libtiff refuses the file; the reason is then in
// m.error.
TiffPtr open_tiff(Memory &m, const char *mode) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    TIFF *t = TIFFClientOpenExt("memory", mode, &m, read_bytes, write_bytes, seek, close_file, file_size, no_map,
                                no_unmap, options);
    // libtiff has copied what it needs from the options, so they go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(options);
    return TiffPtr(t);
}

// An absent tag gives the TIFF default, such as 1 sample a pixel; v stays 0 where there is no
// default.
uint16_t field16(TIFF *t, ttag_t tag) {
    uint16_t v = 0;
    TIFFGetFieldDefaulted(t, tag, &v);
    return v;
}

// The planes of FFmpeg's float layouts: G, B, R, A; gray is one plane.
float *plane_row(AVFrame &f, int plane, uint32_t y) {
    // linesize counts bytes, so the offset is added before the cast to float. Widening y first
    // keeps the product from wrapping at 32 bits and lets linesize be negative.
    return reinterpret_cast<float *>(f.data[plane] + static_cast<std::ptrdiff_t>(y) * f.linesize[plane]);
}
const float *plane_row(const AVFrame &f, int plane, uint32_t y) {
    return reinterpret_cast<const float *>(f.data[plane] + static_cast<std::ptrdiff_t>(y) * f.linesize[plane]);
}

}  // namespace

bool tiff_holds_floats(const uint8_t *data, std::size_t size) {
    // Only a TIFF's own signature is handed to libtiff.
    if (size < 8 || !(std::memcmp(data, "II*", 3) == 0 || std::memcmp(data, "MM\0*", 4) == 0)) return false;
    Memory m(data, size);
    const TiffPtr t = open_tiff(m, "r");
    return t != nullptr && field16(t.get(), TIFFTAG_SAMPLEFORMAT) == SAMPLEFORMAT_IEEEFP &&
           field16(t.get(), TIFFTAG_BITSPERSAMPLE) == 32;
}

// Expects bytes for which tiff_holds_floats is true: the sample format is not looked at again. All
// checks on the tags come before the frame is touched or memory for it is taken.
void read_float_tiff(const uint8_t *data, std::size_t size, AVFrame &frame, int64_t max_pixels,
                     const std::string &name) {
    Memory m(data, size);
    const TiffPtr t = open_tiff(m, "r");
    // Builds the message when called, so it carries what libtiff has complained of by then.
    const auto damaged = [&] { return Failure(name + ": damaged or truncated float TIFF (" + m.error + ")"); };
    if (t == nullptr) throw damaged();
    // A missing size tag leaves its 0 here, which the check for an empty picture refuses.
    uint32_t width = 0, height = 0;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &height);
    const uint16_t samples = field16(t.get(), TIFFTAG_SAMPLESPERPIXEL);
    const uint16_t photometric = field16(t.get(), TIFFTAG_PHOTOMETRIC);
    const bool gray = photometric == PHOTOMETRIC_MINISBLACK;
    if ((!gray && photometric != PHOTOMETRIC_RGB) || samples < (gray ? 1 : 3) || samples > (gray ? 2 : 4))
        throw Failure(name + ": a float TIFF of " + std::to_string(samples) +
                      " samples a pixel in another colour model than gray or RGB, which this tool does not read");
    if (TIFFIsTiled(t.get())) throw Failure(name + ": a tiled float TIFF, which this tool does not read (strips only)");
    if (width == 0 || height == 0) throw Failure(name + ": the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, so it holds none");
    // The product is taken in 64 bits. The width limit keeps a row of four floats a pixel, 16
    // bytes, within an int.
    if (int64_t{width} * height > max_pixels || width > INT32_MAX / 16 || height > INT32_MAX)
        throw Failure(name + ": the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels, more than --max-pixels " + std::to_string(max_pixels) + " allows");
    const bool alpha = samples == (gray ? 2 : 4);
    // av_frame_get_buffer needs the format and size set and no buffers already held, hence this
    // order.
    av_frame_unref(&frame);
    frame.format = gray && !alpha ? AV_PIX_FMT_GRAYF32LE : alpha ? AV_PIX_FMT_GBRAPF32LE : AV_PIX_FMT_GBRPF32LE;
    frame.width = static_cast<int>(width);
    frame.height = static_cast<int>(height);
    if (av_frame_get_buffer(&frame, 0) < 0) throw std::bad_alloc();
    // The plane of each sample: R, G, B, A in FFmpeg's G, B, R, A planes; gray
    // with alpha fills R, G and B alike.
    constexpr int kRgba[] = {2, 0, 1, 3};
    const bool contiguous = field16(t.get(), TIFFTAG_PLANARCONFIG) == PLANARCONFIG_CONTIG;
    std::vector<float> line(static_cast<std::size_t>(width) * (contiguous ? samples : 1));
    // TIFFReadScanline writes this many bytes without knowing the buffer's size, so the two must
    // match: 100 RGB pixels take 1200 bytes interleaved, or 400 for each separate plane.
    if (static_cast<std::size_t>(TIFFScanlineSize64(t.get())) != line.size() * sizeof(float)) throw damaged();
    const auto put = [&](uint32_t y, int sample, const float *from, std::size_t step) {
        if (gray && !alpha) {
            float *row = plane_row(frame, 0, y);
            for (uint32_t x = 0; x < width; ++x) row[x] = from[x * step];
            return;
        }
        // The range of RGBA places this sample fills: gray goes to 0 to 2 and its alpha to 3,
        // while RGB sample 2 goes to 2 alone, which is plane 1.
        const int first = gray && sample == 0 ? 0 : gray ? 3 : sample, last = gray && sample == 0 ? 2 : first;
        for (int s = first; s <= last; ++s) {
            float *row = plane_row(frame, kRgba[s], y);
            for (uint32_t x = 0; x < width; ++x) row[x] = from[x * step];
        }
    };
    // Separate planes are read one whole sample after another, each from its top row down, since
    // compressed strips decode in order. Interleaved files need one pass.
    for (uint16_t s = 0; s < (contiguous ? 1 : samples); ++s)
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(t.get(), line.data(), y, s) < 0) throw damaged();
            if (!contiguous) {
                put(y, s, line.data(), 1);
                continue;
            }
            for (uint16_t c = 0; c < samples; ++c) put(y, c, line.data() + c, samples);
        }
}

bool is_float_tiff_layout(int pixel_format) {
    return pixel_format == AV_PIX_FMT_GRAYF32LE || pixel_format == AV_PIX_FMT_GBRPF32LE ||
           pixel_format == AV_PIX_FMT_GBRAPF32LE;
}

// Takes only the layouts is_float_tiff_layout accepts; another format would be handled as three
// float planes.
std::vector<uint8_t> write_float_tiff(const AVFrame &frame, const std::string &name) {
    std::vector<uint8_t> bytes;
    Memory m(bytes);
    // The "l" asks for little-endian output on any host.
    TiffPtr t = open_tiff(m, "wl");
    const auto failed = [&] { return Failure("cannot write " + name + ": " + (m.error.empty() ? "libtiff failed" : m.error)); };
    if (t == nullptr) throw failed();
    const bool gray = frame.format == AV_PIX_FMT_GRAYF32LE, alpha = frame.format == AV_PIX_FMT_GBRAPF32LE;
    const uint16_t samples = gray ? 1 : alpha ? 4 : 3;
    const auto width = static_cast<uint32_t>(frame.width), height = static_cast<uint32_t>(frame.height);
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // libtiff knows the predictor tag only once a compression that uses it is set, so this follows
    // it.
    TIFFSetField(t.get(), TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
    // The default strip size is worked out from the width, samples and bits set above.
    TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t.get(), 0));
    if (alpha) {
        const uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    constexpr int kRgba[] = {2, 0, 1, 3};
    std::vector<float> line(static_cast<std::size_t>(width) * samples);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint16_t c = 0; c < samples; ++c) {
            const float *row = plane_row(frame, gray ? 0 : kRgba[c], y);
            // Pixel 2 of an RGB row has its green, c = 1, at line[7], taken from plane 0.
            for (uint32_t x = 0; x < width; ++x) line[static_cast<std::size_t>(x) * samples + c] = row[x];
        }
        if (TIFFWriteScanline(t.get(), line.data(), y, 0) < 0) throw failed();
    }
    // Closing returns no result, so the last strip and the directory are written here, where a
    // failure can be seen.
    if (!TIFFFlush(t.get())) throw failed();
    // Closing can still write into `bytes`, so it must happen before they are returned; an error
    // in it shows only in m.error.
    t.reset();
    if (!m.error.empty()) throw failed();
    return bytes;
}

}  // namespace splintra::cli
