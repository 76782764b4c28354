// Files that appear whole or not at all.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace splintra::cli {

// What follows the last dot of the file's name, without the dot; empty when none.
std::string extension_of(const std::string &path);

// The folder a file would be written to: "." for a bare name.
std::string parent_folder(const std::string &path);

// Throws Failure naming the path when it cannot be an output: its folder does
// not exist or is no folder, it is a folder, or its name is longer than the
// file system takes.
void require_output_folder(const std::string &path);

// An output being written. A regular file the user may write, or a name
// where none exists, is written to a hidden temporary file in the same
// folder that replaces the target by a rename when committed, so readers
// never see half a file and a failed write leaves the old target untouched;
// it gets the old file's permission bits (and owner, where allowed), and a
// file with other hard links is instead copied into, so the links keep
// sharing it. A symbolic link is followed to the file it names. A device or
// FIFO is written directly, as is "-": standard output. The temporary file
// is removed unless committed, also on a signal once
// remove_temporaries_on_signals() ran.
class OutputFile {
public:
    explicit OutputFile(std::string target);  // throws Failure
    // Writes straight into fd, which stays the caller's; name is for messages.
    OutputFile(int fd, std::string name);  // throws Failure
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *stream() { return stream_; }
    int descriptor() const { return ::fileno(stream_); }
    // True when bytes go straight to the target (device, FIFO, standard
    // output), which may then not be seekable and keeps what was written on failure.
    bool direct() const { return mode_ == Mode::Direct; }
    // Flushes, closes and puts the file in place; throws Failure.
    void commit();

private:
    enum class Mode { Replace, CopyInto, Direct };
    void open(const std::string &target);
    void adopt(int fd);  // takes an open descriptor as the stream
    void open_temporary(const struct stat *existing);
    void discard() noexcept;  // closes, and removes the temporary file unless committed

    std::string target_;       // as given, for messages
    std::string file_;         // the file the output ends up in, links followed
    std::string temp_;         // base name of the temporary file, in dir_fd_
    int dir_fd_ = -1, slot_ = -1;
    Mode mode_ = Mode::Replace;
    std::FILE *stream_ = nullptr;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of outputs not
// yet committed and end the program with exit status 128 + the signal. A
// signal the program was started ignoring stays ignored.
void remove_temporaries_on_signals();

}  // namespace splintra::cli
