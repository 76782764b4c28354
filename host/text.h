// Small text helpers the host core and its adapters share.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace splintra::host {

// ASCII lowercase: control names and choices are compared without case.
inline std::string lowered(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Without the blanks around it.
inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace splintra::host
