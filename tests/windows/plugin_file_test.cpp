// The Windows plug-in files as a loader and the hosts see them: 64-bit DLLs
// exporting their entry points alone (EffectMain from the .aex, the two
// OpenFX functions from the bundle's Splintra.ofx), importing only Windows'
// own DLLs; the .aex carries the PiPL resource the host finds the effect by.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/windows/pe_reader.h"

namespace {

using splintra::testing::pe::PeFile;
using splintra::testing::pe::Resource;

const PeFile &plugin_file() {
    static const PeFile file = PeFile::read(SPLINTRA_PLUGIN_PATH);
    return file;
}

// The PiPL written out by hand: a word 1, a version 0 and the count 12, then
// each property as vendor, key, id 0, padded data length and data. Codes are
// stored as little-endian numbers, so their characters appear reversed.
#define CODE(a, b, c, d) d, c, b, a
#define U32(v) (v) & 0xFF, ((v) >> 8) & 0xFF, ((v) >> 16) & 0xFF, ((v) >> 24) & 0xFF
#define PROPERTY(a, b, c, d, length) CODE('8', 'B', 'I', 'M'), CODE(a, b, c, d), U32(0), U32(length)
const std::vector<unsigned char> kExpectedPiPL = {
    0x01, 0x00, U32(0), U32(12),
    PROPERTY('k', 'i', 'n', 'd', 4), CODE('e', 'F', 'K', 'T'),
    PROPERTY('n', 'a', 'm', 'e', 12), 8, 'S', 'p', 'l', 'i', 'n', 't', 'r', 'a', 0, 0, 0,
    PROPERTY('c', 'a', 't', 'g', 8), 7, 'D', 'i', 's', 't', 'o', 'r', 't',
    PROPERTY('8', '6', '6', '4', 12), 'E', 'f', 'f', 'e', 'c', 't', 'M', 'a', 'i', 'n', 0, 0,
    PROPERTY('e', 'P', 'V', 'R', 4), 2, 0, 0, 0,
    PROPERTY('e', 'S', 'V', 'R', 4), 13, 0, 29, 0,
    PROPERTY('e', 'V', 'E', 'R', 4), U32(0x00388400),
    PROPERTY('e', 'I', 'N', 'F', 4), U32(0),
    // Out flags: bits 6, 8, 10 and 25.
    PROPERTY('e', 'G', 'L', 'O', 4), U32(0x02000540),
    PROPERTY('e', 'G', 'L', '2', 4), U32(0),
    PROPERTY('e', 'M', 'N', 'A', 12), 11, 'S', 'p', 'l', 'i', 'n', 't', 'r', 'a', '_', 'v', '1',
    PROPERTY('a', 'e', 'F', 'L', 4), U32(0),
};
#undef PROPERTY
#undef U32
#undef CODE

// Sixteen bytes a line, so a mismatch shows as a readable line diff.
std::string hex(const std::vector<unsigned char> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
        out += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
    }
    return out;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Windows' own DLLs: what every system has, unlike the MinGW runtime DLLs
// (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll).
bool is_system_dll(const std::string &name) {
    static const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll",
                                                    "ntdll.dll",    "user32.dll", "advapi32.dll"};
    const std::string n = lower(name);
    return n.starts_with("api-ms-win-") ||
           std::find(system.begin(), system.end(), n) != system.end();
}

struct PluginFileCase {
    const char *name;
    const char *path;
    std::vector<std::string> exports;  // in the export table's order, by name
    friend void PrintTo(const PluginFileCase &c, std::ostream *os) { *os << c.name; }
};

class WindowsPluginFile : public ::testing::TestWithParam<PluginFileCase> {
protected:
    static PeFile file() { return PeFile::read(GetParam().path); }
};

TEST_P(WindowsPluginFile, IsA64BitDll) {
    const PeFile f = file();
    EXPECT_EQ(f.machine(), 0x8664);                     // IMAGE_FILE_MACHINE_AMD64
    EXPECT_NE(f.characteristics() & 0x2000, 0);  // IMAGE_FILE_DLL
}

TEST_P(WindowsPluginFile, ExportsItsEntryPointsAlone) { EXPECT_EQ(file().exports(), GetParam().exports); }

TEST_P(WindowsPluginFile, ImportsOnlyWindowsOwnDlls) {
    const PeFile f = file();
    const std::vector<std::string> imports = f.imports();
    EXPECT_FALSE(imports.empty());
    for (const std::string &dll : imports) EXPECT_TRUE(is_system_dll(dll)) << dll;
    EXPECT_FALSE(f.has_delay_imports());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowsPluginFile,
    ::testing::Values(PluginFileCase{"Aex", SPLINTRA_PLUGIN_PATH, {"EffectMain"}},
                      PluginFileCase{"Ofx", SPLINTRA_OFX_PATH, {"OfxGetNumberOfPlugins", "OfxGetPlugin"}}),
    [](const ::testing::TestParamInfo<PluginFileCase> &p) { return std::string(p.param.name); });

TEST(PluginFile, CarriesThePiPLAlone) {
    const std::vector<Resource> resources = plugin_file().resources();
    ASSERT_EQ(resources.size(), 1u);
    // Resource compilers store a type name in capitals; lookups ignore case.
    EXPECT_EQ(resources[0].type, "PIPL");
    EXPECT_EQ(resources[0].name, "#16000");
    EXPECT_EQ(resources[0].language, 1033u);
    EXPECT_EQ(hex(resources[0].data), hex(kExpectedPiPL));
}

// The host's own way in: the loader finds the resource by type, id and language.
TEST(PluginFile, LoaderFindsThePiPL) {
    HMODULE module = LoadLibraryExA(SPLINTRA_PLUGIN_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceExA(module, "PiPL", MAKEINTRESOURCEA(16000),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr);
    const auto *bytes = static_cast<const unsigned char *>(LockResource(LoadResource(module, found)));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(hex({bytes, bytes + SizeofResource(module, found)}), hex(kExpectedPiPL));
    FreeLibrary(module);
}

}  // namespace
