/*
 * Converts between PNG files and an in-memory picture of four samples per pixel, using libpng.
 * Reading checks the signature, lets libpng expand the picture to RGBA bytes, then widens them
 * into 16-bit samples; writing packs the samples into bytes and rows first, then encodes them into
 * an OutputFile that is committed only after success. A libpng error jumps back into decode or
 * encode, which return false, and their callers turn the stored text into a Failure once no libpng
 * frame is left on the stack.
 */
#include "cli/png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/errors.h"
#include "cli/output_file.h"

namespace splintra::cli {

namespace {

// libpng reports errors by longjmp. Everything the decoder and encoder touch
// lives in these records, outside the frame that calls setjmp, so a jump
// leaves nothing half-destroyed; the error text is copied into a fixed
// buffer because nothing may allocate (and so throw) inside libpng's frames.
struct PngState {
    // Borrowed: the stream is closed by its owner in read_png or write_png, never through this
    // record.
    std::FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char error[256] = {};
    // Set when the file ends early, so read_png can tell a cut-off file from a damaged one.
    bool truncated = false;
    std::vector<png_byte> bytes;
    // Points into bytes, so bytes must not be resized once the rows are set.
    std::vector<png_bytep> rows;
};

// libpng does not allow an error handler to return. A message longer than 255 characters is cut to
// fit.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}  // the tool prints only its own one-line errors

void read_bytes(png_structp png, png_bytep data, std::size_t length) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    // libpng expects exactly the length it asked for and has no way to take a short count, so
    // anything less must end in png_error, which does not come back.
    if (std::fread(data, 1, length, state->file) == length) return;
    if (std::ferror(state->file)) png_error(png, std::strerror(errno));
    state->truncated = true;
    png_error(png, "unexpected end of file");
}

void write_bytes(png_structp png, png_bytep data, std::size_t length) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, state->file) != length) png_error(png, std::strerror(errno));
}

void flush_bytes(png_structp png) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (std::fflush(state->file) != 0) png_error(png, std::strerror(errno));
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Declared after the PngState it refers to, so it is destroyed first, while the pointers still
// exist. The destroy call accepts a null png, which covers a failed creation.
struct ReadStruct {
    PngState &s;
    ~ReadStruct() { png_destroy_read_struct(&s.png, &s.info, nullptr); }
};

struct WriteStruct {
    PngState &s;
    ~WriteStruct() { png_destroy_write_struct(&s.png, &s.info); }
};

constexpr std::size_t kSignatureBytes = 8;

// Returns false when libpng failed; state.error says why. The signature has been read.
bool decode(PngState &s) {
    // Any libpng call below may come back here with a nonzero result, so this must precede them
    // all, and the function must not return while libpng could still jump.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_read_fn(s.png, &s, read_bytes);
    // The eight bytes are already consumed; without this libpng would look for the signature in
    // the header chunk that follows.
    png_set_sig_bytes(s.png, kSignatureBytes);
    png_read_info(s.png, s.info);
    // Palettes become RGB, gray below 8 bits becomes 8 bits, and a transparency chunk becomes
    // alpha. With the next two calls this gives the four channels that samples_from requires.
    png_set_expand(s.png);
    png_set_gray_to_rgb(s.png);
    png_set_add_alpha(s.png, 0xffff, PNG_FILLER_AFTER);  // acts only on pictures without alpha
    png_set_interlace_handling(s.png);
    // Applies the requested conversions to info, so it must come before the row size is asked for:
    // an 8-bit gray picture 100 pixels wide has rows of 100 bytes before it and 400 after.
    png_read_update_info(s.png, s.info);
    const std::size_t rowbytes = png_get_rowbytes(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    s.bytes.resize(rowbytes * height);
    s.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) s.rows[y] = s.bytes.data() + rowbytes * y;
    png_read_image(s.png, s.rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels is still reported as
    // truncated.
    png_read_end(s.png, nullptr);
    return true;
}

// bytes_from must have filled s.rows for this same image, since the rows are written as they
// stand.
bool encode(PngState &s, const Image &image) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_write_fn(s.png, &s, write_bytes, flush_bytes);
    png_set_IHDR(s.png, s.info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), image.bits, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    png_write_image(s.png, s.rows.data());
    png_write_end(s.png, nullptr);
    return true;
}

Image samples_from(const PngState &s, const std::string &path) {
    Image image;
    image.width = static_cast<int32_t>(png_get_image_width(s.png, s.info));
    image.height = static_cast<int32_t>(png_get_image_height(s.png, s.info));
    image.bits = png_get_bit_depth(s.png, s.info);
    // The bit depth is the one after expansion, so pictures of 1, 2 or 4 bits arrive here as 8.
    if (png_get_channels(s.png, s.info) != 4 || (image.bits != 8 && image.bits != 16))
        throw Failure(printable(path) + ": unsupported PNG layout");
    const std::size_t count =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
    image.rgba.resize(count);
    const png_byte *b = s.bytes.data();
    // The bytes 0x12 0x34 become 0x1234. Samples of 8-bit pictures are not scaled up: they stay
    // within 0..255, and bits tells which range applies.
    if (image.bits == 16)  // PNG stores 16-bit samples big-endian
        for (std::size_t i = 0; i < count; ++i) image.rgba[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
    else
        for (std::size_t i = 0; i < count; ++i) image.rgba[i] = b[i];
    return image;
}

// The reverse of samples_from. rgba must hold width * height * 4 samples, because the buffer is
// sized from rgba but the rows are laid out from width and height: 100 pixels at 16 bits make rows
// of 800 bytes.
void bytes_from(const Image &image, PngState &s) {
    const std::size_t count = image.rgba.size();
    const std::size_t bytes_per_sample = image.bits == 16 ? 2 : 1;
    s.bytes.resize(count * bytes_per_sample);
    png_byte *b = s.bytes.data();
    if (image.bits == 16)
        for (std::size_t i = 0; i < count; ++i) {
            b[2 * i] = static_cast<png_byte>(image.rgba[i] >> 8);
            b[2 * i + 1] = static_cast<png_byte>(image.rgba[i]);
        }
    else
        for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<png_byte>(image.rgba[i]);
    const std::size_t rowbytes = static_cast<std::size_t>(image.width) * 4 * bytes_per_sample;
    s.rows.resize(static_cast<std::size_t>(image.height));
    for (std::size_t y = 0; y < s.rows.size(); ++y) s.rows[y] = s.bytes.data() + rowbytes * y;
}

}  // namespace

Image read_png(const std::string &path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw Failure("cannot read " + printable(path) + ": " + std::strerror(errno));

    png_byte signature[kSignatureBytes];
    const std::size_t got = std::fread(signature, 1, sizeof signature, file.get());
    if (std::ferror(file.get())) throw Failure("cannot read " + printable(path) + ": " + std::strerror(errno));
    // A file shorter than eight bytes counts as no PNG rather than a truncated one.
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
        throw Failure(printable(path) + ": not a PNG file");

    PngState s;
    s.file = file.get();
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    ReadStruct destroy{s};
    if (s.info == nullptr) throw Failure("cannot read " + printable(path) + ": out of memory");
    if (!decode(s)) {
        if (s.truncated) throw Failure(printable(path) + ": truncated PNG (the file ends before the picture does)");
        throw Failure(printable(path) + ": damaged PNG (" + s.error + ")");
    }
    // Must run before destroy goes out of scope, because it still asks libpng for the size and
    // depth.
    return samples_from(s, path);
}

void write_png(const std::string &path, const Image &image) {
    // Declared first, so it outlives the libpng structures. Any throw before commit leaves its
    // destructor to discard the temporary file.
    OutputFile out(path);
    PngState s;
    s.file = out.stream();
    bytes_from(image, s);
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    WriteStruct destroy{s};
    if (s.info == nullptr) throw Failure("cannot write " + printable(path) + ": out of memory");
    if (!encode(s, image)) throw Failure("cannot write " + printable(path) + ": " + s.error);
    out.commit();
}

}  // namespace splintra::cli
