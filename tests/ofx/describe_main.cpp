// Prints what an OpenFX host learns of the effects on OFX_PLUGIN_PATH: each
// plug-in's properties, clips and parameters, one line each.
#include <iostream>

#include "tests/ofx/test_host.h"

namespace {

// Values are read as strings whatever the property's own type, so one function serves labels,
// contexts and pixel depths alike.
void print(const std::string &indent, const OFX::Host::Property::Set &props, const char *name) {
    const int n = props.getDimension(name);
    // A property without values prints nothing, not even its name.
    if (n == 0) return;
    std::cout << indent << name << ":";
    for (int i = 0; i < n; ++i) std::cout << " " << props.getStringProperty(name, i);
    std::cout << "\n";
}

}  // namespace

int main() {
    // The host is declared first because the plug-in list is built on it; being destroyed in
    // reverse order, the list goes before the host.
    splintra::ofxtest::Host host;
    splintra::ofxtest::Plugins plugins(host);
    for (OFX::Host::ImageEffect::ImageEffectPlugin *plugin : plugins.all()) {
        const OFX::Host::Property::Set &props = plugin->getDescriptor().getProps();
        std::cout << plugin->getIdentifier() << " " << plugin->getVersionMajor() << "." << plugin->getVersionMinor()
                  << "\n";
        for (const char *name : {kOfxPropLabel, kOfxImageEffectPluginPropGrouping, kOfxPropPluginDescription,
                                 kOfxImageEffectPropSupportedContexts, kOfxImageEffectPropSupportedPixelDepths,
                                 kOfxImageEffectPluginRenderThreadSafety})
            print("  ", props, name);
        std::cout << "  tiles " << props.getIntProperty(kOfxImageEffectPropSupportsTiles) << ", multi-resolution "
                  << props.getIntProperty(kOfxImageEffectPropSupportsMultiResolution) << "\n";
        // Clips and parameters belong to a context, and only the filter context is printed. A
        // plug-in without it keeps just the lines printed so far.
        OFX::Host::ImageEffect::Descriptor *d = plugin->getContext(kOfxImageEffectContextFilter);
        if (!d) continue;
        for (const auto *clip : d->getClipsByOrder()) {
            std::cout << "  clip " << clip->getName() << "\n";
            print("    ", clip->getProps(), kOfxImageEffectPropSupportedComponents);
        }
        for (const OFX::Host::Param::Descriptor *p : d->getParamList()) {
            const OFX::Host::Property::Set &pp = p->getProperties();
            // The type strings start with the 12 characters of OfxParamType, so
            // OfxParamTypeInteger is printed as Integer.
            std::cout << "  " << p->getType().substr(12) << " " << p->getName() << " \"" << p->getLabel() << "\"";
            if (!p->getParentName().empty()) std::cout << " in " << p->getParentName();
            if (p->getType() == kOfxParamTypeInteger)
                std::cout << " default " << pp.getIntProperty(kOfxParamPropDefault) << ", "
                          << pp.getIntProperty(kOfxParamPropMin) << ".." << pp.getIntProperty(kOfxParamPropMax)
                          << " (shown " << pp.getIntProperty(kOfxParamPropDisplayMin) << ".."
                          << pp.getIntProperty(kOfxParamPropDisplayMax) << ")";
            // For a choice this is the index of the default option, counted from zero, not its
            // text.
            if (p->getType() == kOfxParamTypeBoolean || p->getType() == kOfxParamTypeChoice)
                std::cout << " default " << pp.getIntProperty(kOfxParamPropDefault);
            // The first option opens the bracket and later ones get a bar, so options A and B
            // print as [A|B]. Parameters without options skip both the loop and the closing
            // bracket.
            for (int i = 0; i < pp.getDimension(kOfxParamPropChoiceOption); ++i)
                std::cout << (i ? "|" : " [") << pp.getStringProperty(kOfxParamPropChoiceOption, i);
            if (pp.getDimension(kOfxParamPropChoiceOption)) std::cout << "]";
            std::cout << "\n";
        }
    }
}
