/*
 * Turns preset names into settings and settings back into preset text. Reading goes through
 * expand_presets, which finds each file with preset_path, loads it under a size cap and splices
 * its parsed lines into the option list. parse_preset knows no effect, so it checks only the shape
 * of a line, not whether the name or value exists. Writing goes the other way: preset_text
 * resolves settings against an effect, and save_preset puts the result in a file. The listing and
 * the spelling hints read the same folders, the user's before the installed one.
 */
#include "cli/presets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/errors.h"
#include "cli/output_file.h"
#include "cli/settings.h"
#include "host/text.h"

namespace splintra::cli {

namespace {

// The result is a view into s and lives no longer than the text behind it. Stripping \r lets files
// with CRLF line ends parse like the others.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// stat follows links, so a dangling link counts as absent, as does a path that cannot be examined.
bool exists(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string value_text(const host::ParamInfo &p, A_long v) {
    if (p.type == PF_Param_CHECKBOX) return v ? "on" : "off";
    // Choices count from 1, so value 1 is choices[0]. A value outside the list falls through to
    // its plain number instead of indexing past the end.
    if (p.type == PF_Param_POPUP && v >= 1 && static_cast<std::size_t>(v) <= p.choices.size())
        return p.choices[static_cast<std::size_t>(v) - 1];
    return std::to_string(v);
}

}  // namespace

std::vector<Setting> parse_preset(std::string_view text, const std::string &origin) {
    std::vector<Setting> out;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline must take all that remains: npos + 1 would wrap to 0,
        // remove nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        const std::string where = origin + ":" + std::to_string(line_number);
        // Tested before the comment is cut off, so a NUL inside a comment is refused too.
        if (line.find('\0') != std::string_view::npos)
            throw UsageError(where + ": a NUL byte; a preset is a text file of NAME=VALUE lines");
        line = trimmed(line.substr(0, line.find('#')));  // no name or value holds a '#'
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        // The first '=' splits the line, so "A=b=c" gives the name A and the value "b=c". Without
        // any '=' the name is the whole line, which the next test refuses. An empty value passes.
        const std::string_view name = trimmed(line.substr(0, eq));
        if (eq == std::string_view::npos || name.empty())
            throw UsageError(where + ": " + quoted(line) + ": expected NAME=VALUE, as \"Block Size=32\"");
        out.push_back({std::string(name), std::string(trimmed(line.substr(eq + 1))), where});
    }
    return out;
}

std::string read_preset_file(const std::string &path) {
    const std::string cannot = "cannot read preset " + printable(path) + ": ";
    // Non-blocking, so a FIFO without a writer is refused instead of waited for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw Failure(cannot + std::strerror(errno));
    // Closes the descriptor on every way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Examines the open descriptor rather than the path, so the file checked is the file read even
    // if the path is replaced meanwhile.
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw Failure(cannot + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw Failure(cannot + "it is a folder");
    if (!S_ISREG(st.st_mode)) throw Failure(cannot + "it is no regular file; a preset is a text file");
    const std::string too_big = cannot + "it is larger than 1 MB; a preset is a short text file";
    if (static_cast<uint64_t>(st.st_size) > kMaxPresetBytes) throw Failure(too_big);
    // Checked again while reading: the file may grow meanwhile.
    std::string text;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before any byte arrived; nothing is lost by trying again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(cannot + std::strerror(errno));
        if (n == 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > kMaxPresetBytes) throw Failure(too_big);
    }
}

namespace {

bool ends_with(std::string_view s, std::string_view end) {
    // The size test comes first because the subtraction would wrap for an s shorter than end.
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The presets of a folder by name, sorted; none when it cannot be read.
std::vector<std::string> preset_names(const std::string &folder) {
    std::vector<std::string> names;
    if (folder.empty()) return names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        std::error_code ignored;
        // A file called just ".txt" would give an empty name. The error_code overload makes a file
        // that cannot be examined count as not regular instead of throwing.
        if (ends_with(file, ".txt") && file.size() > 4 && entry.is_regular_file(ignored))
            names.push_back(file.substr(0, file.size() - 4));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The order decides which of two equal names wins. An unset folder is left out, since "" + "/"
// would search the root directory.
std::vector<std::string> search_order(const PresetFolders &folders) {
    std::vector<std::string> out;
    for (const std::string &f : {folders.user, folders.installed})
        if (!f.empty()) out.push_back(f);
    return out;
}

// The preset names a typo most likely meant, best first.
std::vector<std::string> nearest_presets(std::string_view wanted, const PresetFolders &folders) {
    // Half the length may differ, but at least 2 edits: 4 letters allow 2, 10 letters allow 5.
    const std::size_t limit = std::max<std::size_t>(2, wanted.size() / 2);
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const std::string &folder : search_order(folders))
        for (std::string &name : preset_names(folder)) scored.emplace_back(host::edit_distance(wanted, name), name);
    // Stable, so names equally far away keep the search order, the user's folder first and
    // alphabetical within it.
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto &[d, name] : scored)
        if (d <= limit && out.size() < 3 && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    return out;
}

// A Failure becomes the description, so a preset that cannot be read still gets its row in the
// listing, with the reason.
std::string first_line(const std::string &path) {
    try {
        const std::string text = read_preset_file(path);
        const std::string_view line = trimmed(std::string_view(text).substr(0, text.find('\n')));
        if (line.empty() || line.front() != '#') return {};
        return printable(trimmed(line.substr(line.find_first_not_of('#'))));
    } catch (const Failure &e) {
        return printable(e.what());
    }
}

}  // namespace

std::string preset_path(const std::string &name, const PresetFolders &folders) {
    // An existing path wins over a preset of the same name. A name with a slash is never looked up
    // in the folders; if it is missing, opening it reports that.
    if (exists(name) || name.find('/') != std::string::npos) return name;
    const std::string base = ends_with(name, ".txt") ? name.substr(0, name.size() - 4) : name;
    const std::vector<std::string> order = search_order(folders);
    for (const std::string &folder : order) {
        const std::string candidate = folder + "/" + base + ".txt";
        if (exists(candidate)) return candidate;
    }
    std::string message = "cannot read preset " + printable(name) + ": no such file";
    for (std::size_t i = 0; i < order.size(); ++i)
        message += (i == 0 ? ", and no preset of that name in " : " or ") + printable(order[i]);
    const std::vector<std::string> near = nearest_presets(base, folders);
    // Three names read "did you mean a, b or c", two read "a or b"; the question mark is added at
    // the end.
    for (std::size_t i = 0; i < near.size(); ++i)
        message += (i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ") + host::quoted(near[i]);
    throw Failure(message + (near.empty() ? "; 'splintra presets' lists them" : "?"));
}

void expand_presets(Options &o, const PresetFolders &folders) {
    // From the last, so the positions of earlier ones still hold.
    for (auto use = o.presets.rbegin(); use != o.presets.rend(); ++use) {
        const std::string path = preset_path(use->path, folders);
        const std::vector<Setting> lines = parse_preset(read_preset_file(path), printable(path));
        // With positions 1 and 3, inserting at 3 first leaves 1 valid. Two presets at the same
        // position also keep their order, as the earlier one is inserted last and so lands in
        // front.
        o.settings.insert(o.settings.begin() + static_cast<std::ptrdiff_t>(use->position), lines.begin(), lines.end());
    }
    o.presets.clear();
}

std::string presets_listing(const PresetFolders &folders) {
    const std::vector<std::string> user = preset_names(folders.user), installed = preset_names(folders.installed);
    // One column width serves both folders: the longest name plus two, at least 16, so a longest
    // name of 20 gives 22.
    std::size_t width = 16;
    for (const auto *names : {&user, &installed})
        for (const std::string &n : *names) width = std::max(width, n.size() + 2);
    std::string out = "Presets for --preset NAME; a name in the first folder hides the same one in the second.\n";
    const auto folder_block = [&](const std::string &folder, const std::vector<std::string> &names, bool yours) {
        if (folder.empty()) return;
        out += "\n" + printable(folder) + ":";
        if (names.empty())
            out += yours ? " none yet; 'splintra params --save " + printable(folder) + "/NAME.txt' makes one"
                         : " none";
        out += "\n";
        for (const std::string &name : names) {
            std::string about = first_line(folder + "/" + name + ".txt");
            // Only installed presets are marked, matching search_order, where the user's folder
            // comes first.
            if (!yours && std::find(user.begin(), user.end(), name) != user.end())
                about += (about.empty() ? "" : " ") + std::string("(hidden by yours)");
            const std::string shown = printable(name);
            out += "  " + shown + (about.empty() ? "" : std::string(width - shown.size(), ' ') + about) + "\n";
        }
    };
    folder_block(folders.user, user, true);
    folder_block(folders.installed, installed, false);
    return out;
}

std::string preset_text(const host::Effect &fx, const std::vector<Setting> &settings) {
    const std::vector<ControlKeys> resolved = resolve_settings(fx, settings);
    std::string out = "# Splintra preset: one NAME=VALUE per line, keys as VALUE@FRAME,...\n";
    // Differs from an empty group name, so the first control gets a heading even when it belongs
    // to no group.
    std::string group = "\n";
    for (const host::ParamInfo &p : fx.params()) {
        if (!p.is_control()) continue;
        if (p.group != group) {
            group = p.group;
            out += "\n# " + (group.empty() ? std::string("(no group)") : group) + "\n";
        }
        std::string value = value_text(p, p.dephault);
        for (const ControlKeys &c : resolved) {
            if (c.index != p.index) continue;
            // A single key at frame 0 is written as a plain value; a single key at frame 5 still
            // needs its "@5". The keys must not be empty, as front() is read unchecked.
            const bool keyed = c.keys.size() > 1 || c.keys.front().frame != 0;
            // Replaces the default set above. A held slider with 10 at frame 0 and 20 at frame 12
            // becomes "hold:10@0,20@12".
            value = keyed && c.hold && p.type == PF_Param_SLIDER ? "hold:" : "";
            for (std::size_t k = 0; k < c.keys.size(); ++k) {
                if (k) value += ',';
                value += value_text(p, c.keys[k].value);
                if (keyed) value.append("@").append(std::to_string(c.keys[k].frame));
            }
        }
        // The group headings are comments that parse_preset drops, so the name alone has to
        // identify the control.
        out += fx.unambiguous_name(p.index) + "=" + value + "\n";
    }
    return out;
}

}  // namespace splintra::cli

namespace splintra::cli {

void save_preset(const std::string &path, const std::string &text, bool force) {
    if (path == "-") {
        std::fputs(text.c_str(), stdout);
        return;
    }
    struct stat st{};
    // lstat does not follow links, so here even a dangling link counts as existing and needs
    // force.
    if (!force && ::lstat(path.c_str(), &st) == 0)
        throw Failure("not writing " + printable(path) + ": it exists; --force replaces it");
    OutputFile file(path);
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
        throw Failure("cannot write " + printable(path) + ": " + std::strerror(errno));
    // Must come last: a short write throws before this, so incomplete text is never committed.
    file.commit();
}

}  // namespace splintra::cli
