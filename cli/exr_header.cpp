#include "cli/exr_header.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace splintra::cli {

namespace {

constexpr uint32_t kMagic = 20000630;
constexpr int32_t kHalf = 1;
// A channel entry after its name: the sample type, pLinear and three
// reserved bytes, and the two sampling rates.
constexpr std::size_t kChannelBytes = 16;

// The header's fields, read in order; any read past its end fails.
class Fields {
public:
    Fields(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::optional<std::string_view> text() {
        const void *end = at_ < size_ ? std::memchr(data_ + at_, 0, size_ - at_) : nullptr;
        if (end == nullptr) return std::nullopt;
        const std::string_view s(reinterpret_cast<const char *>(data_ + at_),
                                 static_cast<std::size_t>(static_cast<const uint8_t *>(end) - (data_ + at_)));
        at_ += s.size() + 1;
        return s;
    }
    std::optional<uint32_t> word() {
        if (size_ - at_ < 4) return std::nullopt;
        const uint8_t *p = data_ + at_;
        at_ += 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    bool skip(std::size_t n) {
        if (size_ - at_ < n) return false;
        at_ += n;
        return true;
    }
    const uint8_t *here() const { return data_ + at_; }

private:
    const uint8_t *data_;
    std::size_t size_, at_ = 0;
};

bool decoded_channel(std::string_view name) {
    return name == "R" || name == "G" || name == "B" || name == "A" || name == "Y";
}

bool all_half(const uint8_t *list, std::size_t size) {
    Fields f(list, size);
    bool any = false;
    for (;;) {
        const auto name = f.text();
        if (!name) return false;
        if (name->empty()) return any;
        const auto type = f.word();
        if (!type || !f.skip(kChannelBytes - 4)) return false;
        if (!decoded_channel(*name)) continue;
        if (static_cast<int32_t>(*type) != kHalf) return false;
        any = true;
    }
}

}  // namespace

bool exr_holds_half(const uint8_t *data, std::size_t size) {
    Fields f(data, size);
    if (f.word() != kMagic || !f.skip(4)) return false;
    for (;;) {
        const auto name = f.text();
        if (!name || name->empty()) return false;  // the header ended without a channel list
        const auto type = f.text();
        const auto bytes = f.word();
        if (!type || !bytes) return false;
        const uint8_t *value = f.here();
        if (!f.skip(*bytes)) return false;
        if (*name == "channels" && *type == "chlist") return all_half(value, *bytes);
    }
}

}  // namespace splintra::cli
