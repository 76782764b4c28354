// Writes the bytes of the PiPL resource, the record through which the host
// finds the effect on Windows, to the file named by its one argument. It is
// built for and run on the build machine during a Windows build, reading the
// same identity that global set-up reports, so the two cannot disagree. Every
// number is written byte by byte, little-endian, whatever the build machine.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "entry/identity.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes &b, uint32_t v) {
    put16(b, v & 0xFFFFu);
    put16(b, v >> 16);
}

// A four-character code is the 32-bit number its characters spell, first
// character highest, stored little-endian: "8BIM" lands as the bytes "MIB8".
void put_code(Bytes &b, std::string_view code) {
    uint32_t v = 0;
    for (char c : code) v = v << 8 | static_cast<unsigned char>(c);
    put32(b, v);
}

Bytes code(std::string_view c) {
    Bytes b;
    put_code(b, c);
    return b;
}

Bytes number(uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
}

Bytes pair(splintra::identity::VersionPair v) {
    Bytes b;
    put16(b, v.major);
    put16(b, v.minor);
    return b;
}

Bytes pascal_string(std::string_view s) {
    Bytes b{static_cast<unsigned char>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes c_string(std::string_view s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

struct Property {
    std::string_view key;
    Bytes data;
};

// Pascal strings carry their length in one byte.
static_assert(sizeof splintra::identity::kName - 1 <= 255);
static_assert(sizeof splintra::identity::kCategory - 1 <= 255);
static_assert(sizeof splintra::identity::kMatchName - 1 <= 255);

Bytes pipl() {
    namespace id = splintra::identity;
    const Property properties[] = {
        {"kind", code("eFKT")},
        {"name", pascal_string(id::kName)},
        {"catg", pascal_string(id::kCategory)},
        {"8664", c_string(id::kEntryPoint)},
        {"ePVR", pair(id::kPiPLVersion)},
        {"eSVR", pair(id::kEffectSpecVersion)},
        {"eVER", number(id::kVersion)},
        {"eINF", number(static_cast<uint32_t>(id::kInfoFlags))},
        {"eGLO", number(static_cast<uint32_t>(id::kOutFlags))},
        {"eGL2", number(static_cast<uint32_t>(id::kOutFlags2))},
        {"eMNA", pascal_string(id::kMatchName)},
        {"aeFL", number(static_cast<uint32_t>(id::kReservedInfo))},
    };
    Bytes b;
    put16(b, 1);  // resource kind
    put32(b, 0);  // version
    put32(b, static_cast<uint32_t>(std::size(properties)));
    for (const Property &p : properties) {
        const uint32_t padded = (static_cast<uint32_t>(p.data.size()) + 3u) & ~3u;
        put_code(b, "8BIM");
        put_code(b, p.key);
        put32(b, 0);  // property id
        put32(b, padded);
        b.insert(b.end(), p.data.begin(), p.data.end());
        b.resize(b.size() + (padded - p.data.size()), 0);
    }
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pipl_gen OUTPUT\n");
        return 2;
    }
    const Bytes bytes = pipl();
    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
