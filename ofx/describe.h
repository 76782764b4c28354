// How the effect presents itself to an OpenFX host: its properties, its
// clips and its controls, all taken from the effect's identity and its
// parameter table.
#pragma once

#include <string>

#include "sdk/ofx_api.h"

namespace splintra::ofxplugin {

// The suites the adapter uses; the multithread and message suites may be
// missing from a host.
struct Suites {
    const ofx::OfxPropertySuiteV1 *property = nullptr;
    const ofx::OfxImageEffectSuiteV1 *effect = nullptr;
    const ofx::OfxParameterSuiteV1 *param = nullptr;
    const ofx::OfxMultiThreadSuiteV1 *threads = nullptr;
    const ofx::OfxMessageSuiteV2 *message = nullptr;
};

inline constexpr char kPluginIdentifier[] = "net.splintra.Splintra";

// The OpenFX name of control row i of the parameter table: its name in hosts
// with one flat list of parameters, in lower case with underscores
// ("corruption_enable"). Saved projects find controls by it.
std::string param_name(int index);
// The OpenFX name of group row i ("group_rgb_split").
std::string group_name(int index);

ofx::OfxStatus describe(const Suites &suites, ofx::OfxImageEffectHandle effect);
ofx::OfxStatus describe_in_context(const Suites &suites, ofx::OfxImageEffectHandle effect);

}  // namespace splintra::ofxplugin
