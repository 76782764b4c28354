/*
 * Converts pictures between three forms: an Image with RGBA samples in 16-bit storage, a host
 * world with ARGB pixels in 8-bit, deep or float, and an FFmpeg frame in whatever format the codec
 * uses. The Image functions only reorder and rescale channels. FrameConverter goes through
 * libswscale and a scratch buffer, except between 32-bit float frames and float worlds, which are
 * copied sample by sample. Each scaled conversion sizes the scratch, fetches the context and then
 * sets matrix and range, in that order. Context and scratch are members reused by both directions,
 * so one converter must not serve two threads at once.
 */
#include "cli/image.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <bit>
#include <cstddef>
#include <climits>
#include <cstring>
#include <new>

#include "cli/errors.h"

namespace splintra::cli {

namespace {

// Any depth other than 16 is taken as 8 bits, so an Image has to hold one of these two.
uint32_t sample_max(int bits) { return bits == 16 ? kMax16 : kMax8; }

// A float channel as a 16-bit sample: [0, 1] over 0..65535, rounded; NaN is 0.
uint16_t float_sample(float v) {
    // Written as a negated comparison because NaN fails every comparison; with v <= 0 it would
    // slip through to the cast below, which is undefined for NaN.
    if (!(v > 0.0f)) return 0;
    // Catches infinity and values above 1 before the cast, where they would not fit in 16 bits.
    if (v >= 1.0f) return static_cast<uint16_t>(kMax16);
    // Adding a half before truncating rounds to nearest: 0.5 gives 32767.5 + 0.5 = 32768. The
    // product is taken in double because a float has too few bits to hold it together with the
    // added half.
    return static_cast<uint16_t>(static_cast<double>(v) * kMax16 + 0.5);
}

// Fills every pixel of the world from the picture's samples, channel order
// turned from RGBA to the host's ARGB.
template <typename Pixel, typename Channel>
void fill_world(const Image &image, host::World &world, uint32_t from_max, uint32_t to_max) {
    // The image's samples are packed with no gap between rows, so one pointer runs through the
    // whole picture. The world is asked for each row's address instead, since its rows may be
    // spaced differently.
    const uint16_t *s = image.rgba.data();
    for (int32_t y = 0; y < image.height; ++y) {
        // The cast is valid only if Pixel is the type the world was created with; the callers pick
        // both from the same flag.
        auto *px = reinterpret_cast<Pixel *>(world.row(y));
        for (int32_t x = 0; x < image.width; ++x, s += 4)
            px[x] = {static_cast<Channel>(rescale(s[3], from_max, to_max)),
                     static_cast<Channel>(rescale(s[0], from_max, to_max)),
                     static_cast<Channel>(rescale(s[1], from_max, to_max)),
                     static_cast<Channel>(rescale(s[2], from_max, to_max))};
    }
}

// The reverse of the function above, from ARGB pixels to RGBA samples. The image's size must be
// set and its buffer already resized to four samples a pixel, as nothing is allocated here.
template <typename Pixel>
void fill_image(const host::World &world, Image &image, uint32_t from_max, uint32_t to_max) {
    uint16_t *s = image.rgba.data();
    for (int32_t y = 0; y < image.height; ++y) {
        const auto *px = reinterpret_cast<const Pixel *>(world.row(y));
        for (int32_t x = 0; x < image.width; ++x, s += 4) {
            s[0] = static_cast<uint16_t>(rescale(px[x].red, from_max, to_max));
            s[1] = static_cast<uint16_t>(rescale(px[x].green, from_max, to_max));
            s[2] = static_cast<uint16_t>(rescale(px[x].blue, from_max, to_max));
            s[3] = static_cast<uint16_t>(rescale(px[x].alpha, from_max, to_max));
        }
    }
}

}  // namespace

// Gives an 8-bit or a deep world, whatever the image's own depth. Pixel type, channel type and
// maximum must agree with the world's depth, so change the three together.
host::World to_world(const Image &image, bool deep) {
    host::World world(image.width, image.height, deep);
    const uint32_t from_max = sample_max(image.bits);
    if (deep)
        fill_world<PF_Pixel16, A_u_short>(image, world, from_max, kMaxDeep);
    else
        fill_world<PF_Pixel, A_u_char>(image, world, from_max, kMax8);
    return world;
}

// An 8-bit world keeps 8-bit values, while deep and float worlds both become 16-bit ones. Float
// values outside 0..1 are clipped on this path, since an Image has integer samples.
Image to_image(const host::World &world) {
    Image image;
    image.width = world.width();
    image.height = world.height();
    image.bits = world.deep() || world.is_float() ? 16 : 8;
    // Widened before multiplying: a picture of 30000 by 20000 needs 2,400,000,000 samples, more
    // than a 32-bit int holds.
    image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    if (world.is_float()) {
        uint16_t *s = image.rgba.data();
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x, s += 4) {
                const PF_PixelFloat &p = world.px32(x, y);
                // Reads the pixel by field name and lays it out as RGBA, the order of the image's
                // buffer.
                const uint16_t rgba[4] = {float_sample(p.red), float_sample(p.green), float_sample(p.blue), float_sample(p.alpha)};
                std::copy(rgba, rgba + 4, s);
            }
    } else if (world.deep())
        fill_image<PF_Pixel16>(world, image, kMaxDeep, kMax16);
    else
        fill_image<PF_Pixel>(world, image, kMax8, kMax8);
    return image;
}

// True as soon as one component has more than 8 bits. A format FFmpeg does not know counts as not
// deep.
bool is_deep_format(int pixel_format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixel_format));
    if (d == nullptr) return false;
    for (int c = 0; c < d->nb_components; ++c)
        if (d->comp[c].depth > 8) return true;
    return false;
}

// Accepts the formats FloatSamples can address directly: 32-bit float components on whole bytes,
// with every channel at full resolution. Unknown formats are refused here, and FloatSamples relies
// on that because it uses the descriptor without a test.
bool is_float_format(int pixel_format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixel_format));
    if (d == nullptr || !(d->flags & AV_PIX_FMT_FLAG_FLOAT) || (d->flags & AV_PIX_FMT_FLAG_BITSTREAM) ||
        d->log2_chroma_w != 0 || d->log2_chroma_h != 0)
        return false;
    // Half floats (depth 16) are left to libswscale.
    for (int c = 0; c < d->nb_components; ++c)
        if (d->comp[c].depth != 32 || d->comp[c].shift != 0) return false;
    // Without this a descriptor with no components would pass, as the loop above would have
    // nothing to reject.
    return d->nb_components > 0;
}

// An unknown format counts as having no alpha.
bool has_alpha(int pixel_format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixel_format));
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// Works out matrix and range for a frame, filling in what its tags leave open. A missing, reserved
// or out-of-range matrix is chosen by height: 720 rows give BT.709, 576 rows give SMPTE 170M. A
// valid tag is kept whatever the size.
YuvRules yuv_rules_of(const AVFrame &frame) {
    YuvRules r;
    r.matrix = stored_value(frame.colorspace);
    if (r.matrix == AVCOL_SPC_UNSPECIFIED || r.matrix == AVCOL_SPC_RESERVED || r.matrix < 0 || r.matrix >= AVCOL_SPC_NB)
        r.matrix = frame.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // The yuvj formats are full range whatever the tag says.
    const bool j = frame.format == AV_PIX_FMT_YUVJ420P || frame.format == AV_PIX_FMT_YUVJ422P ||
                   frame.format == AV_PIX_FMT_YUVJ444P || frame.format == AV_PIX_FMT_YUVJ440P ||
                   frame.format == AV_PIX_FMT_YUVJ411P;
    // Gray without a range tag is full range, as FFmpeg's image decoders mean it.
    const bool gray = d != nullptr && d->nb_components <= 2 && !(d->flags & AV_PIX_FMT_FLAG_PAL);
    // Palette formats are kept out of the gray test above because they too have few components,
    // though their samples are indices and not brightness.
    const int range = stored_value(frame.color_range);
    // The format comes before the tag for yuvj and RGB, which are full range even when tagged
    // limited. Gray is full unless tagged limited. Other YUV is the opposite case: untagged
    // yuv420p is taken as limited, and only a JPEG range tag makes it full.
    r.full_range = j || range == AVCOL_RANGE_JPEG || (d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB)) ||
                   (gray && range != AVCOL_RANGE_MPEG);
    return r;
}

// Three or more components that are neither RGB nor palette indices. Gray, with or without alpha,
// therefore does not count as YUV and gets the exact conversion flags below.
bool is_yuv_format(int pixel_format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixel_format));
    return d != nullptr && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
}

namespace {

bool is_rgb(int pixel_format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixel_format));
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// The channels of a float frame where its descriptor puts them (R, G, B, A
// or Y, A; planes or packed, either byte order), read and written as bits.
class FloatSamples {
public:
    // Needs a format that is_float_format() accepted, since the descriptor is dereferenced at
    // once. d_ must stay the first member: members are initialised in the order of declaration,
    // and the others are computed from it. Alpha is the last component in FFmpeg's descriptors, so
    // it is number 1 for gray with alpha and 3 for RGBA.
    explicit FloatSamples(int pixel_format)
        : d_(av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixel_format))),
          swap_((d_->flags & AV_PIX_FMT_FLAG_BE) != 0), gray_(d_->nb_components < 3),
          alpha_((d_->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? d_->nb_components - 1 : -1) {}
    bool gray() const { return gray_; }
    bool alpha() const { return alpha_ >= 0; }

    // The sample stays an integer until its bytes are in order, so no float operation touches a
    // half-swapped value and even NaN bits survive. memcpy is used because the address comes from
    // a byte pointer, which need not be aligned or refer to a float.
    float load(const AVFrame &f, int c, int32_t x, int32_t y) const {
        uint32_t u;
        std::memcpy(&u, at(f, c, x, y), sizeof u);
        return std::bit_cast<float>(swap_ ? __builtin_bswap32(u) : u);
    }
    // The mirror of load(): value to bits, bytes swapped for a big-endian format, then copied out.
    void store(AVFrame &f, int c, int32_t x, int32_t y, float v) const {
        const uint32_t u = std::bit_cast<uint32_t>(v);
        const uint32_t stored = swap_ ? __builtin_bswap32(u) : u;
        std::memcpy(at(f, c, x, y), &stored, sizeof stored);
    }
    // Is -1 for a format without alpha, so ask alpha() before using it as a channel number.
    int alpha_channel() const { return alpha_; }

private:
    // Step and offset are in bytes here. In packed RGBA floats green has step 16 and offset 4, so
    // pixel 2 has its green at byte 36 of the row. In planar formats the component names the
    // plane. The products are signed because FFmpeg allows a negative linesize for pictures stored
    // bottom up.
    uint8_t *at(const AVFrame &f, int c, int32_t x, int32_t y) const {
        const AVComponentDescriptor &k = d_->comp[c];
        return f.data[k.plane] + static_cast<std::ptrdiff_t>(y) * f.linesize[k.plane] +
               static_cast<std::ptrdiff_t>(x) * k.step + k.offset;
    }
    const AVPixFmtDescriptor *d_;
    bool swap_, gray_;
    int alpha_;
};

// Copies the samples unclipped, so values above 1 and below 0 reach the effect. The world must be
// a float one of at least the frame's size.
void float_frame_to_world(const AVFrame &frame, host::World &world) {
    const FloatSamples s(frame.format);
    for (int32_t y = 0; y < frame.height; ++y) {
        PF_PixelFloat *px = &world.px32(0, y);
        for (int32_t x = 0; x < frame.width; ++x) {
            const float r = s.load(frame, 0, x, y);
            // Gray has one colour component, so it is repeated in all three channels; reading
            // components 1 and 2 would hit alpha or nothing.
            const float g = s.gray() ? r : s.load(frame, 1, x, y), b = s.gray() ? r : s.load(frame, 2, x, y);
            // A frame without alpha becomes fully opaque, which is 1.0 on the float scale.
            px[x] = {s.alpha() ? s.load(frame, s.alpha_channel(), x, y) : 1.0f, r, g, b};
        }
    }
}

// Gray from a colour pixel by BT.709's weights; a gray pixel keeps its bits.
float float_luma(const PF_PixelFloat &p) {
    // The weighted sum of three equal values can differ in the last bit, which would break the
    // bit-exact return of a gray picture.
    if (p.red == p.green && p.green == p.blue) return p.red;
    return static_cast<float>(0.2126 * p.red + 0.7152 * p.green + 0.0722 * p.blue);
}

// Width and height come from the caller, already limited to what both world and frame hold. Alpha
// is dropped if the format has no place for it.
void world_to_float_frame(const host::World &world, AVFrame &frame, int32_t width, int32_t height) {
    const FloatSamples s(frame.format);
    for (int32_t y = 0; y < height; ++y) {
        const PF_PixelFloat *px = &world.px32(0, y);
        for (int32_t x = 0; x < width; ++x) {
            if (s.gray()) {
                s.store(frame, 0, x, y, float_luma(px[x]));
            } else {
                s.store(frame, 0, x, y, px[x].red);
                s.store(frame, 1, x, y, px[x].green);
                s.store(frame, 2, x, y, px[x].blue);
            }
            if (s.alpha()) s.store(frame, s.alpha_channel(), x, y, px[x].alpha);
        }
    }
}

// Subsampled chroma is repeated on the way to RGB and averaged on the way
// back, so a YUV picture with the effect off returns with the least drift.
// Between YUV and RGB the accurate rounding and full chroma interpolation
// are left out: they turn off libswscale's vector code, costing a 1080p
// frame two to four times the time, for no visible gain on samples a codec
// rounds anyway. Every other conversion keeps them, so RGB, gray and
// palette pictures go across exactly.
int conversion_flags(int from, int to) {
    // The source is tested first, which is enough because every conversion in these functions has
    // an RGB layout on one side. Sizes never change either, so the choice between point and area
    // matters for subsampled chroma alone.
    if (is_yuv_format(from)) return SWS_POINT | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
    if (is_yuv_format(to)) return SWS_AREA | SWS_BITEXACT | SWS_FULL_CHR_H_INP;
    return kSwsExact | SWS_POINT;
}

// The matrix and range for one side of a conversion; RGB sides ignore them.
void set_rules(SwsContext *c, YuvRules from, YuvRules to) {
    // Has to follow context() for every frame: a cached context is matched by size, format and
    // flags, not by matrix or range, so it may still carry those of the previous frame. The last
    // three arguments leave the picture as it is: brightness 0, and contrast and saturation 1.0 in
    // 16.16 fixed point.
    const int *from_coefs = sws_getCoefficients(from.matrix);
    const int *to_coefs = sws_getCoefficients(to.matrix);
    sws_setColorspaceDetails(c, from_coefs, from.full_range ? 1 : 0, to_coefs, to.full_range ? 1 : 0, 0, 1 << 16,
                             1 << 16);
}

}  // namespace

// Ownership makes a round trip: release() gives the old context to libswscale, which may free it,
// and reset() takes over whatever comes back. Passing get() instead would free a replaced context
// twice. The pointer returned is still owned by the converter and holds until the next call.
SwsContext *FrameConverter::context(int w, int h, int from, int to) {
    // The cached context is kept, or freed and replaced by one for these sizes.
    sws_.reset(sws_getCachedContext(sws_.release(), w, h, static_cast<AVPixelFormat>(from), w, h,
                                    static_cast<AVPixelFormat>(to), conversion_flags(from, to), nullptr, nullptr,
                                    nullptr));
    // On failure the member is already null, so a later call simply starts with a new context.
    if (sws_ == nullptr)
        throw Failure(std::string("cannot convert pictures from ") + av_get_pix_fmt_name(static_cast<AVPixelFormat>(from)) +
                      " to " + av_get_pix_fmt_name(static_cast<AVPixelFormat>(to)));
    return sws_.get();
}

// The world gets the frame's size and the requested depth, which need not match the depth of the
// frame's format.
host::World FrameConverter::to_world(const AVFrame &frame, PixelDepth depth) {
    host::World world(frame.width, frame.height, depth);
    fill_world(frame, world);
    return world;
}

// Resizes the shared buffer for a picture and returns its stride in bytes. Call it before taking a
// pointer from wide_, because the assignment may move the memory.
int FrameConverter::scratch_rows(std::size_t row_bytes, int rows) {
    // A whole cache line of slack past every row, including the last.
    constexpr std::size_t kSlack = 64;
    // Rounds up to a multiple of 64 that leaves at least 64 spare bytes: 64 bytes give 128, and
    // 100 give 192. libswscale's vector code can write past the end of a row, and the slack takes
    // that in.
    const std::size_t stride = (row_bytes + 2 * kSlack - 1) / kSlack * kSlack;
    // libswscale takes strides as int, so a wider row could not be passed on.
    if (stride > static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
    // The buffer counts 16-bit elements, hence the division by 2; the stride is a multiple of 64,
    // so nothing is lost. The extra kSlack covers the end of the last row.
    wide_.assign((stride * static_cast<std::size_t>(rows) + kSlack) / 2, 0);
    return static_cast<int>(stride);
}

// Writes the frame into an existing world, which must be at least as large as the frame. The
// world's depth selects the path.
void FrameConverter::fill_world(const AVFrame &frame, host::World &world) {
    if (world.is_float() && is_float_format(frame.format)) return float_frame_to_world(frame, world);
    const bool deep = world.deep(), to_float = world.is_float();
    // The RGB side is full range and borrows the source's matrix, so that the context gets a valid
    // one for both sides.
    const YuvRules from = yuv_rules_of(frame), rgb{from.matrix, true};
    const bool wide = is_deep_format(frame.format);
    // 8-bit pictures into 8-bit worlds as ARGB bytes, copied as they come;
    // others as samples at the picture's own depth first (libswscale is
    // exact there), then to the world's scale by the one rounding rule.
    const bool direct = !wide && !deep && !to_float;
    // Samples in a row, which is also the number of bytes when a sample is 8 bits; the direct copy
    // below relies on that.
    const std::size_t samples = static_cast<std::size_t>(frame.width) * 4;
    const std::size_t bytes_per_sample = wide ? 2 : 1;
    const int stride = scratch_rows(samples * bytes_per_sample, frame.height);
    // The direct path asks for ARGB because that is the channel order of the 8-bit world. The
    // other two ask for RGBA, and the loops below put alpha in front.
    SwsContext *c = context(frame.width, frame.height, frame.format,
                            direct ? AV_PIX_FMT_ARGB : wide ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA);
    set_rules(c, from, rgb);
    auto *scratch = reinterpret_cast<uint8_t *>(wide_.data());
    uint8_t *dst[4] = {scratch, nullptr, nullptr, nullptr};
    const int dst_stride[4] = {stride, 0, 0, 0};
    sws_scale(c, frame.data, frame.linesize, 0, frame.height, dst, dst_stride);
    if (direct) {
        // Copied row by row, since the scratch stride includes slack that the world's rows do not
        // share.
        for (int32_t y = 0; y < frame.height; ++y)
            std::memcpy(world.row(y), scratch + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y), samples);
        std::vector<uint16_t>().swap(wide_);  // hold no memory between frames
        return;
    }
    const uint32_t from_max = wide ? kMax16 : kMax8, to_max = deep ? kMaxDeep : kMax8;
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t *row = scratch + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
        // Fetches one channel as an integer at the scratch's depth. RGBA64 is in the machine's own
        // byte order, so no swap is needed, and memcpy reads it from the byte pointer without an
        // aliasing problem.
        auto sample = [&](std::size_t i) -> uint32_t {
            if (!wide) return row[i];
            uint16_t v;
            std::memcpy(&v, row + 2 * i, sizeof v);
            return v;
        };
        if (to_float) {
            // Dividing by the maximum maps the full sample to exactly 1.0 and, for 8-bit input,
            // 128 to about 0.502. Nothing is rounded to an integer step, so rescale() is not used
            // here.
            const float top = static_cast<float>(from_max);
            for (int32_t x = 0; x < frame.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(x) * 4;
                world.px32(x, y) = {static_cast<float>(sample(i + 3)) / top, static_cast<float>(sample(i)) / top,
                                    static_cast<float>(sample(i + 1)) / top, static_cast<float>(sample(i + 2)) / top};
            }
            continue;
        }
        for (int32_t x = 0; x < frame.width; ++x) {
            // Index of the pixel's red sample; green, blue and alpha follow it.
            const std::size_t i = static_cast<std::size_t>(x) * 4;
            const uint32_t r = rescale(sample(i), from_max, to_max), g = rescale(sample(i + 1), from_max, to_max),
                           b = rescale(sample(i + 2), from_max, to_max), a = rescale(sample(i + 3), from_max, to_max);
            if (deep)
                reinterpret_cast<PF_Pixel16 *>(world.row(y))[x] = {static_cast<A_u_short>(a), static_cast<A_u_short>(r),
                                                                   static_cast<A_u_short>(g), static_cast<A_u_short>(b)};
            else
                reinterpret_cast<PF_Pixel *>(world.row(y))[x] = {static_cast<A_u_char>(a), static_cast<A_u_char>(r),
                                                                 static_cast<A_u_char>(g), static_cast<A_u_char>(b)};
        }
    }
    std::vector<uint16_t>().swap(wide_);  // hold no memory between frames
}

// Writes a world into a frame whose format, size and buffers the caller has already set up. Matrix
// and range are taken from the rules argument, not from the frame's own tags, so the caller has to
// keep the two in step.
void FrameConverter::to_frame(const host::World &world, AVFrame &frame, YuvRules rules) {
    const YuvRules rgb{rules.matrix, true};
    // An RGB frame is written in full range even if the rules ask for limited, which applies to
    // YUV and gray.
    const YuvRules to = is_rgb(frame.format) ? rgb : rules;
    // A frame smaller than the world takes its top left corner.
    const int32_t width = std::min(world.width(), frame.width), height = std::min(world.height(), frame.height);
    if (world.is_float() && is_float_format(frame.format)) return world_to_float_frame(world, frame, width, height);
    // Float worlds share the 16-bit route when the frame's format is not 32-bit float, and their
    // samples are clipped to 0..1 on the way.
    const bool deep = world.deep() || world.is_float();
    const std::size_t samples = static_cast<std::size_t>(width) * 4;
    const int stride = scratch_rows(samples * (deep ? 2 : 1), height);
    auto *scratch = reinterpret_cast<uint8_t *>(wide_.data());
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = scratch + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
        if (!deep) {
            // An 8-bit world's rows already are ARGB bytes, so they go in unchanged and the
            // context below is told ARGB.
            std::memcpy(row, world.row(y), samples);
            continue;
        }
        if (world.is_float()) {
            for (int32_t x = 0; x < width; ++x) {
                const PF_PixelFloat &p = world.px32(x, y);
                // The order is turned to RGBA here because the context reads this scratch as
                // RGBA64, unlike the 8-bit case.
                const uint16_t s[4] = {float_sample(p.red), float_sample(p.green), float_sample(p.blue), float_sample(p.alpha)};
                std::memcpy(row + static_cast<std::size_t>(x) * sizeof s, s, sizeof s);
            }
            continue;
        }
        const auto *px = reinterpret_cast<const PF_Pixel16 *>(world.row(y));
        for (int32_t x = 0; x < width; ++x) {
            const uint16_t s[4] = {static_cast<uint16_t>(rescale(px[x].red, kMaxDeep, kMax16)),
                                   static_cast<uint16_t>(rescale(px[x].green, kMaxDeep, kMax16)),
                                   static_cast<uint16_t>(rescale(px[x].blue, kMaxDeep, kMax16)),
                                   static_cast<uint16_t>(rescale(px[x].alpha, kMaxDeep, kMax16))};
            std::memcpy(row + static_cast<std::size_t>(x) * sizeof s, s, sizeof s);
        }
    }
    // Uses the cropped size for both sides, so a world one column wider than the frame loses that
    // column instead of being squeezed to fit.
    SwsContext *c = context(width, height, deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_ARGB, frame.format);
    set_rules(c, rgb, to);
    const uint8_t *src[4] = {scratch, nullptr, nullptr, nullptr};
    const int src_stride[4] = {stride, 0, 0, 0};
    sws_scale(c, src, src_stride, 0, height, frame.data, frame.linesize);
    // Swapping with an empty vector gives the memory back, which clear() would not do as it keeps
    // the capacity.
    std::vector<uint16_t>().swap(wide_);
}

}  // namespace splintra::cli
