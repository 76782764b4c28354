// An OpenFX instance of the effect and its render: the host's images and
// parameter values turned into the in-process host core's worlds and
// records, and the result written back into the host's output image.
#pragma once

#include "ofx/describe.h"

namespace splintra::ofxplugin {

ofx::OfxStatus create_instance(const Suites &suites, ofx::OfxImageEffectHandle effect);
ofx::OfxStatus destroy_instance(const Suites &suites, ofx::OfxImageEffectHandle effect);
// The whole source, whatever window is asked for: a cell of the grid may
// read from anywhere in the frame.
ofx::OfxStatus regions_of_interest(const Suites &suites, ofx::OfxImageEffectHandle effect,
                                   ofx::OfxPropertySetHandle in_args, ofx::OfxPropertySetHandle out_args);
ofx::OfxStatus render(const Suites &suites, ofx::OfxImageEffectHandle effect, ofx::OfxPropertySetHandle in_args);

}  // namespace splintra::ofxplugin
