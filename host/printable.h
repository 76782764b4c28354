// Names as messages show them: on one line and of a readable length, however
// long the name or whatever bytes it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace splintra::host {

// Control characters become escapes (\n, \t, \r, \xNN) so a message stays one
// line; a name longer than 200 bytes keeps its first 64 and last 128 bytes
// around "...", cut between UTF-8 characters.
inline std::string printable(std::string_view name) {
    constexpr std::size_t kLongest = 200, kHead = 64, kTail = 128;
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
    std::string_view head = name, tail;
    if (name.size() > kLongest) {
        std::size_t h = kHead, t = name.size() - kTail;
        while (h > 0 && continuation(h)) --h;
        while (t < name.size() && continuation(t)) ++t;
        head = name.substr(0, h);
        tail = name.substr(t);
    }
    std::string out;
    const auto append = [&out](std::string_view part) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (const char c : part) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u != 0x7F) out.push_back(c);
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else out += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
        }
    };
    append(head);
    if (!tail.empty()) {
        out += "...";
        append(tail);
    }
    return out;
}

// The name between double quotes, as printable() shows it.
inline std::string quoted(std::string_view name) { return '"' + printable(name) + '"'; }

}  // namespace splintra::host
