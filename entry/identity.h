// Who the effect is to the host. Global set-up and the Windows PiPL resource
// both read these values, so the two cannot drift apart.
#pragma once

#include <string_view>

#include "sdk/effect_sdk.h"

namespace splintra::identity {

inline constexpr char kName[] = "Splintra";
inline constexpr char kCategory[] = "Distort";
inline constexpr char kMatchName[] = "Splintra_v1";
inline constexpr char kEntryPoint[] = "EffectMain";

inline constexpr char kAboutText[] =
    "Splintra v7.1\n"
    "Block corruption & glitch effect\n"
    "Tolvane Edition";
// The host's sprintf gets the text as its format, so it must hold no conversion.
static_assert(std::string_view(kAboutText).find('%') == std::string_view::npos);

// The host's version word: version, subversion, bug-fix, stage, build.
constexpr A_u_long pack_version(A_u_long version, A_u_long subversion, A_u_long bugfix,
                                A_u_long stage, A_u_long build) {
    return version * 524288u + subversion * 32768u + bugfix * 2048u + stage * 512u + build;
}

inline constexpr A_u_long kVersion = pack_version(7, 1, 0, 2, 0);
static_assert(kVersion == 0x00388400);

inline constexpr PF_OutFlags kOutFlags = PF_OutFlag_USE_OUTPUT_EXTENT |
                                         PF_OutFlag_DISPLAY_ERROR_MESSAGE |
                                         PF_OutFlag_PIX_INDEPENDENT | PF_OutFlag_DEEP_COLOR_AWARE;
inline constexpr PF_OutFlags2 kOutFlags2 = 0;

// Interface versions the PiPL declares, major first.
struct VersionPair {
    A_u_short major, minor;
};
inline constexpr VersionPair kPiPLVersion{2, 0};
inline constexpr VersionPair kEffectSpecVersion{13, 29};
inline constexpr A_long kInfoFlags = 0;
inline constexpr A_long kReservedInfo = 0;

}  // namespace splintra::identity
