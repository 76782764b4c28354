// Presets: any bytes as a preset file, read and parsed, then the preset
// saved from its settings read back. Checks: the file reads back as the
// bytes written; parsing is pure; bytes holding a NUL are refused, at the
// NUL's line or an earlier bad one, and no other text is refused for one;
// an error stays one line of bounded length; every setting has a trimmed, non-empty name and a trimmed
// value, neither holding a line break or '#', and is numbered by its line;
// the settings written out as NAME=VALUE lines read back the same; and where
// the settings are valid, the saved preset reads back to the same control
// values and saves again to the same text.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/errors.h"
#include "cli/presets.h"
#include "cli/settings.h"
#include "host/headless_host.h"

namespace {

using splintra::cli::ControlKeys;
using splintra::cli::Setting;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "preset_fuzz: %s\n", what);
    std::abort();
}

const splintra::host::Effect &effect() {
    static const splintra::host::Effect fx(SPLINTRA_PLUGIN_PATH);
    return fx;
}

const std::string kOrigin = "look.txt";

std::optional<std::vector<Setting>> parse(std::string_view text, std::string &error) {
    try {
        return splintra::cli::parse_preset(text, kOrigin);
    } catch (const splintra::cli::UsageError &e) {
        error = e.what();
        return std::nullopt;
    }
}

bool same(const std::vector<Setting> &a, const std::vector<Setting> &b, bool with_origin) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].value != b[i].value || (with_origin && a[i].origin != b[i].origin))
            return false;
    return true;
}

bool trimmed(std::string_view s) {
    constexpr std::string_view kBlank = " \t\r";
    return s.empty() || (kBlank.find(s.front()) == std::string_view::npos && kBlank.find(s.back()) == std::string_view::npos);
}

void check_settings(const std::vector<Setting> &settings) {
    long previous_line = 0;
    for (const Setting &s : settings) {
        if (s.name.empty() || !trimmed(s.name) || !trimmed(s.value)) fail("a name is empty or untrimmed, or a value untrimmed");
        if (s.name.find_first_of("=#\n") != std::string::npos || s.value.find_first_of("#\n") != std::string::npos)
            fail("a name or value holds a separator");
        const std::string prefix = kOrigin + ":";
        if (s.origin.compare(0, prefix.size(), prefix) != 0) fail("an origin does not name the file");
        const long line = std::strtol(s.origin.c_str() + prefix.size(), nullptr, 10);
        if (line <= previous_line || s.origin != prefix + std::to_string(line)) fail("settings are not numbered by line");
        previous_line = line;
    }
}

std::optional<std::string> saved(const std::vector<Setting> &settings) {
    try {
        return splintra::cli::preset_text(effect(), settings);
    } catch (const splintra::cli::UsageError &) {
        return std::nullopt;
    }
}

// The keys each control ends with; a hold matters only between two keys.
std::map<int, ControlKeys> resolved(const std::vector<Setting> &settings) {
    std::map<int, ControlKeys> out;
    for (ControlKeys &c : splintra::cli::resolve_settings(effect(), settings)) {
        if (c.keys.size() < 2) c.hold = false;
        out[c.index] = std::move(c);
    }
    return out;
}

bool same_keys(const ControlKeys &a, const ControlKeys &b) {
    if (a.hold != b.hold || a.keys.size() != b.keys.size()) return false;
    for (std::size_t i = 0; i < a.keys.size(); ++i)
        if (a.keys[i].value != b.keys[i].value || a.keys[i].frame != b.keys[i].frame) return false;
    return true;
}

// The bytes as --preset reads them, from a file holding them.
std::string read_back(std::string_view bytes) {
    const int fd = ::memfd_create("preset", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("cannot make the file");
    std::string text;
    try {
        text = splintra::cli::read_preset_file("/proc/self/fd/" + std::to_string(fd));
    } catch (const splintra::cli::Failure &e) {
        fail(e.what());
    }
    ::close(fd);
    return text;
}

// The line number an error names ("look.txt:3: ..."), 0 for none.
long error_line(const std::string &error) {
    if (error.compare(0, kOrigin.size() + 1, kOrigin + ":") != 0) return 0;
    return std::strtol(error.c_str() + kOrigin.size() + 1, nullptr, 10);
}

bool refused_for_a_nul(const std::string &error) {
    return error == kOrigin + ":" + std::to_string(error_line(error)) +
                        ": a NUL byte; a preset is a text file of NAME=VALUE lines";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (read_back(bytes) != bytes) fail("the file read back is not the bytes written");
    const std::string_view text = bytes;
    std::string error, error_again;
    const auto settings = parse(text, error);
    const auto again = parse(text, error_again);
    if (settings.has_value() != again.has_value() || error != error_again || (settings && !same(*settings, *again, true)))
        fail("parsing the same text twice gave another result");
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        const long nul_line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        if (settings) fail("a text with a NUL byte was taken as a preset");
        if (error_line(error) < 1 || error_line(error) > nul_line ||
            (error_line(error) == nul_line && !refused_for_a_nul(error)))
            fail("a NUL byte is refused at another line");
    } else if (refused_for_a_nul(error)) {
        fail("a text without a NUL byte was refused for one");
    }
    if (!settings) {
        for (const char c : error)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) fail("an error holds a control character");
        if (error.size() > 2048) fail("an error grows with the text");
        return 0;
    }
    check_settings(*settings);

    std::string lines;
    for (const Setting &s : *settings) lines += s.name + "=" + s.value + "\n";
    std::string lines_error;
    const auto reread = parse(lines, lines_error);
    if (!reread || !same(*settings, *reread, false)) fail("settings written as lines read back otherwise");

    const std::optional<std::string> preset = saved(*settings);
    if (!preset) return 0;  // a name or value the effect does not take
    std::string preset_error;
    const auto loaded = parse(*preset, preset_error);
    if (!loaded) fail("a saved preset does not read back");
    const std::optional<std::string> preset_again = saved(*loaded);
    if (!preset_again || *preset_again != *preset) fail("a saved preset read back saves another text");

    const std::map<int, ControlKeys> before = resolved(*settings), after = resolved(*loaded);
    for (const auto &[index, keys] : before)
        if (!after.contains(index) || !same_keys(keys, after.at(index))) fail("a saved preset read back changes a control");
    return 0;
}
