/*
 * Parses a 64-bit PE image held wholly in memory. The constructor walks the headers once and keeps
 * the section table and four data directories; exports, imports and resources decode their tables
 * from the bytes on each call. Those tables refer to addresses in the loaded image, which
 * offset_of turns into file offsets through the sections. A directory of size zero gives an empty
 * list.
 */
#include "tests/windows/pe_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace splintra::testing::pe {

namespace {

constexpr uint16_t kPe32PlusMagic = 0x20B;
// Set in a resource entry's id, it marks a name string; in its target, a subdirectory. The other
// 31 bits are then an offset from the tree's base.
constexpr uint32_t kHighBit = 0x80000000u;
enum : int { kExportDir = 0, kImportDir = 1, kResourceDir = 2, kDelayImportDir = 13 };

// Appended rather than added: g++ 12 at -O3 misreads "#" + s as an overlapping copy.
std::string numbered(uint32_t n) { return std::string("#").append(std::to_string(n)); }

[[noreturn]] void malformed(const std::string &what) {
    throw std::runtime_error("malformed PE file: " + what);
}

}  // namespace

PeFile PeFile::read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return PeFile(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
}

PeFile::PeFile(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
    if (u16(0) != 0x5A4D) malformed("no MZ header");
    // The word at 0x3C is the file offset of the signature; the 20-byte COFF header follows its
    // four bytes, then the optional header.
    const std::size_t pe = u32(0x3C);
    if (u32(pe) != 0x00004550) malformed("no PE signature");
    const std::size_t coff = pe + 4;
    machine_ = u16(coff);
    const uint16_t section_count = u16(coff + 2);
    const uint16_t optional_size = u16(coff + 16);
    characteristics_ = u16(coff + 18);

    const std::size_t opt = coff + 20;
    if (u16(opt) != kPe32PlusMagic) malformed("not a 64-bit image");
    const uint32_t dir_count = u32(opt + 108);
    auto directory = [&](int index) {
        Directory d;
        // An entry counts only if it is below the declared count and ends inside the optional
        // header: index 13 needs 112 + 8 x 14 = 224 bytes. Otherwise its size stays zero, meaning
        // absent.
        if (static_cast<uint32_t>(index) < dir_count && 112u + 8u * (index + 1) <= optional_size) {
            d.rva = u32(opt + 112 + 8 * static_cast<std::size_t>(index));
            d.size = u32(opt + 116 + 8 * static_cast<std::size_t>(index));
        }
        return d;
    };
    export_dir_ = directory(kExportDir);
    import_dir_ = directory(kImportDir);
    resource_dir_ = directory(kResourceDir);
    delay_import_dir_ = directory(kDelayImportDir);

    // Section headers, 40 bytes each, start where the optional header's declared size ends.
    const std::size_t table = opt + optional_size;
    for (std::size_t i = 0; i < section_count; ++i) {
        const std::size_t s = table + 40 * i;
        sections_.push_back({u32(s + 12), u32(s + 8), u32(s + 20), u32(s + 16)});
    }
}

uint16_t PeFile::u16(std::size_t offset) const {
    // Comparing the offset first keeps the unsigned subtraction from wrapping.
    if (offset > bytes_.size() || bytes_.size() - offset < 2) malformed("read past the end");
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t PeFile::u32(std::size_t offset) const {
    return u16(offset) | static_cast<uint32_t>(u16(offset + 2)) << 16;
}

std::size_t PeFile::offset_of(uint32_t rva, std::size_t length) const {
    for (const Section &s : sections_) {
        if (rva < s.virtual_address) continue;
        const std::size_t into = rva - s.virtual_address;
        // The larger size bounds the section, since either may exceed the other. An address past
        // the raw bytes but within the virtual size is found here, yet has nothing in the file, so
        // the next check throws.
        if (into >= std::max(s.virtual_size, s.raw_size)) continue;
        if (into + length > s.raw_size || s.raw_offset + into + length > bytes_.size())
            malformed("data beyond its section's bytes");
        return s.raw_offset + into;
    }
    malformed("address in no section");
}

std::string PeFile::string_at(uint32_t rva) const {
    std::string out;
    for (std::size_t at = offset_of(rva);; ++at) {
        if (at >= bytes_.size()) malformed("unterminated string");
        if (bytes_[at] == 0) return out;
        out.push_back(static_cast<char>(bytes_[at]));
    }
}

std::vector<std::string> PeFile::exports() const {
    std::vector<std::string> out;
    if (export_dir_.size == 0) return out;
    const std::size_t dir = offset_of(export_dir_.rva, 40);
    const uint32_t base = u32(dir + 16), functions = u32(dir + 20), names = u32(dir + 24);
    const std::size_t addresses = offset_of(u32(dir + 28), 4 * std::size_t{functions});
    // Without names these two tables may have no valid address, so they are not looked up.
    const std::size_t name_rvas = names ? offset_of(u32(dir + 32), 4 * std::size_t{names}) : 0;
    const std::size_t ordinals = names ? offset_of(u32(dir + 36), 2 * std::size_t{names}) : 0;
    for (uint32_t i = 0; i < functions; ++i) {
        if (u32(addresses + 4 * std::size_t{i}) == 0) continue;  // an unused slot
        std::string name = numbered(base + i);
        // Ordinal table entries are indexes without the base: with base 1, function 0 starts as
        // "#1" and takes the name whose entry is 0. If several names share a function, the last
        // wins.
        for (uint32_t j = 0; j < names; ++j)
            if (u16(ordinals + 2 * std::size_t{j}) == i) name = string_at(u32(name_rvas + 4 * std::size_t{j}));
        out.push_back(name);
    }
    return out;
}

std::vector<std::string> PeFile::imports() const {
    std::vector<std::string> out;
    if (import_dir_.size == 0) return out;
    // Descriptors of 20 bytes each, closed by one of zeros.
    for (uint32_t rva = import_dir_.rva;; rva += 20) {
        const std::size_t d = offset_of(rva, 20);
        if (u32(d) == 0 && u32(d + 12) == 0 && u32(d + 16) == 0) return out;
        out.push_back(string_at(u32(d + 12)));
    }
}

std::string PeFile::resource_id(std::size_t base, uint32_t field) const {
    if (!(field & kHighBit)) return numbered(field & 0xFFFFu);
    // A counted UTF-16 string; resource names are ASCII in practice.
    const std::size_t at = base + (field & ~kHighBit);
    std::string out;
    for (uint16_t i = 0, n = u16(at); i < n; ++i) {
        const uint16_t c = u16(at + 2 + 2 * std::size_t{i});
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// The tree has three levels, type, name and language, and data only at the last.
void PeFile::walk_resources(std::size_t base, std::size_t dir, std::vector<std::string> &path,
                            std::vector<Resource> &out) const {
    // Named and numbered entries are counted separately but lie in one array after the 16-byte
    // header.
    const std::size_t entries = std::size_t{u16(dir + 12)} + u16(dir + 14);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = dir + 16 + 8 * i;
        const uint32_t id = u32(entry), target = u32(entry + 4);
        const bool subdirectory = (target & kHighBit) != 0;
        // The path's size is the current depth: 0 and 1 must lead to subdirectories, 2 to data.
        // This also ends the recursion when offsets form a loop.
        if (subdirectory != (path.size() < 2)) malformed("resource tree not three levels deep");
        if (subdirectory) {
            path.push_back(resource_id(base, id));
            walk_resources(base, base + (target & ~kHighBit), path, out);
            path.pop_back();
            continue;
        }
        if (id & kHighBit) malformed("resource language given by name");
        const std::size_t leaf = base + target;
        const uint32_t size = u32(leaf + 4);
        // Unlike the offsets within the tree, the leaf's data address is an RVA, so it goes
        // through the sections.
        const std::size_t data = offset_of(u32(leaf), size);
        out.push_back({path[0], path[1], id,
                       std::vector<unsigned char>(bytes_.begin() + static_cast<std::ptrdiff_t>(data),
                                                  bytes_.begin() + static_cast<std::ptrdiff_t>(data + size))});
    }
}

std::vector<Resource> PeFile::resources() const {
    std::vector<Resource> out;
    if (resource_dir_.size == 0) return out;
    const std::size_t base = offset_of(resource_dir_.rva, 16);
    std::vector<std::string> path;
    walk_resources(base, base, path, out);
    return out;
}

}  // namespace splintra::testing::pe
