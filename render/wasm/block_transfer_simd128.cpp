// The block transfer with a cell's rows copied in 128-bit loads and stores:
// as memory.copy a row of the default cell (64 bytes of 8-bit pixels) costs
// a call out of the compiled code, which weighs more than the copy. The
// other cells take the plain loops, which the compiler widens itself.
#include <cstring>

#include "render/block_transfer_loops.h"
#include "render/kernels.h"
#include "render/wasm/simd128.h"

namespace splintra {

namespace {

struct Simd128Rows : loops::PlainRows {
    // Rows at least this long go to memory.copy, which then costs little
    // beside the copy.
    static constexpr std::size_t kLong = 256;

    // dst and src never overlap: they lie in different worlds or rows.
    template <class Pixel>
    static void copy_pixels(Pixel *dst, const Pixel *src, int32_t n) {
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(Pixel);
        if (bytes >= kLong) {
            std::memcpy(dst, src, bytes);
            return;
        }
        auto *d = reinterpret_cast<uint8_t *>(dst);
        const auto *s = reinterpret_cast<const uint8_t *>(src);
        if (bytes < 16) {
            for (int32_t m = 0; m < n; ++m) store_unit(dst[m], load_unit(src[m]));
            return;
        }
        for (std::size_t i = 0; i + 16 <= bytes; i += 16) wasm_v128_store(d + i, wasm_v128_load(s + i));
        // The last whole register ends at the row's end, overlapping what
        // is already copied with the same bytes.
        if (bytes % 16 != 0) wasm_v128_store(d + bytes - 16, wasm_v128_load(s + bytes - 16));
    }
};

template <class Pixel>
void transfer_cell_simd128(const Frame &f, const TransferSettings &t, const BlockPlan &plan, RowRange rows) {
    loops::transfer_patterned<Simd128Rows, Pixel>(f, t, plan, rows);
}

}  // namespace

const ByDepth<TransferFn> kernels::transfer_simd128 = {&transfer_cell_simd128<PF_Pixel>,
                                                       &transfer_cell_simd128<PF_Pixel16>,
                                                       &transfer_cell_simd128<PF_PixelFloat>};

}  // namespace splintra
