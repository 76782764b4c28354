// Files that appear whole or not at all.
#pragma once

#include <cstdio>
#include <string>

namespace splintra::cli {

// The folder a file would be written to: "." for a bare name.
std::string parent_folder(const std::string &path);

// Throws Failure naming the path when its folder does not exist or is no folder.
void require_output_folder(const std::string &path);

// A temporary file in the target's folder that replaces the target by a
// rename when committed, so readers never see half a file and a failed
// write leaves the old target untouched. Removed unless committed.
class OutputFile {
public:
    explicit OutputFile(std::string target);  // throws Failure
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() { return stream_; }
    // Flushes, closes and renames into place; throws Failure.
    void commit();

private:
    std::string target_, temp_;
    std::FILE *stream_ = nullptr;
};

}  // namespace splintra::cli
