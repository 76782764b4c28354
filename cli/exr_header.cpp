/*
 * Decides from an EXR picture's header, held in memory, whether its colour channels are all half
 * floats. OpenEXR gets a view of the buffer as user data and pulls bytes through the read and size
 * callbacks, so the buffer must stay alive until the context is finished. The channel list of part
 * 0 is then filtered by name and checked for pixel type.
 */
#include "cli/exr_header.h"

#include <openexr.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace splintra::cli {

namespace {

// The file's bytes as OpenEXR's core library reads a stream.
struct Bytes {
    const uint8_t *data;
    std::size_t size;
};

int64_t read_bytes(exr_const_context_t, void *user, void *buffer, uint64_t size, uint64_t offset,
                   exr_stream_error_func_ptr_t) {
    const Bytes &b = *static_cast<const Bytes *>(user);
    // Tested first so that the unsigned subtraction below cannot wrap.
    if (offset >= b.size) return 0;
    // A read over the end is cut short: 64 bytes at offset 80 of 100 give 20.
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, b.size - offset));
    std::memcpy(buffer, b.data + offset, n);
    return static_cast<int64_t>(n);
}

int64_t size_of(exr_const_context_t, void *user) { return static_cast<int64_t>(static_cast<const Bytes *>(user)->size); }

// A file this cannot read is simply not a half one: FFmpeg says what is wrong with it.
void quiet_handler(exr_const_context_t, exr_result_t, const char *) {}

bool decoded_channel(std::string_view name) {
    return name == "R" || name == "G" || name == "B" || name == "A" || name == "Y";
}

}  // namespace

bool exr_holds_half(const uint8_t *data, std::size_t size) {
    Bytes bytes{data, size};
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &bytes;
    init.read_fn = &read_bytes;
    init.size_fn = &size_of;
    init.error_handler_fn = &quiet_handler;
    init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
    exr_context_t ctx = nullptr;
    if (exr_start_read(&ctx, "picture", &init) != EXR_ERR_SUCCESS) {
        exr_finish(&ctx);
        return false;
    }
    const exr_attr_chlist_t *channels = nullptr;
    bool any = false, all_half = true;
    if (exr_get_channels(ctx, 0, &channels) == EXR_ERR_SUCCESS && channels != nullptr)
        for (int i = 0; i < channels->num_channels; ++i) {
            const exr_attr_chlist_entry_t &c = channels->entries[i];
            // Other channels, such as a float Z or a layer's "diffuse.R", have no say in the
            // answer.
            if (!decoded_channel(std::string_view(c.name.str, static_cast<std::size_t>(c.name.length)))) continue;
            any = true;
            all_half = all_half && c.pixel_type == EXR_PIXEL_HALF;
        }
    // The channel list belongs to the context, so it is read before this.
    exr_finish(&ctx);
    // With no matching channel all_half is still true; any turns that into false.
    return any && all_half;
}

}  // namespace splintra::cli
