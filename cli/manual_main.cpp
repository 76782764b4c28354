// splintra_manual PLUGIN OUT: writes the manual page for the plug-in's
// controls, at build time.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/manual.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: splintra_manual PLUGIN OUT\n");
        return 2;
    }
    try {
        // The whole page is built before the output is opened, so a plug-in that throws while
        // loading leaves an existing file as it was.
        const std::string page = splintra::cli::manual_page(splintra::host::Effect(argv[1]), SPLINTRA_VERSION);
        std::FILE *out = std::fopen(argv[2], "wb");
        // The result of fclose() counts too, because buffered bytes may reach the disk, and fail
        // to, only then.
        if (out == nullptr || std::fwrite(page.data(), 1, page.size(), out) != page.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "splintra_manual: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "splintra_manual: %s\n", e.what());
        return 1;
    }
    return 0;
}
