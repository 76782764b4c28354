// Fixtures for the command-line renderer's tests: a scratch folder, a way to
// run the built executable, and pictures with known content.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/image.h"

extern char **environ;

namespace splintra::testing {

// A fresh folder per test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "splintra_cli_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    const std::filesystem::path &path() const { return path_; }
    // Names of the files in the folder, sorted, hidden ones included.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// An environment variable as the programs a test starts see it (unset for
// nullptr), put back as it was afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnvironment() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    void set(const char *value) {
        if (value) ::setenv(name_.c_str(), value, 1);
        else ::unsetenv(name_.c_str());
    }
    std::string name_;
    std::optional<std::string> old_;
};

struct CliRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
    long max_rss_kb = 0;  // the child's peak resident memory
};

// A program (the built splintra executable unless told), started with these
// arguments; stdout and stderr go to files of the scratch folder (so stderr
// is no terminal).
class CliProcess {
public:
    CliProcess(const ScratchFolder &scratch, const std::vector<std::string> &args,
               const std::string &program = SPLINTRA_CLI_PATH, const std::string &stdin_path = "")
        : out_path_(scratch / ".stdout"), err_path_(scratch / ".stderr") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!stdin_path.empty())
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CliProcess() { finish(); }
    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Not yet exited; asking leaves the exit status for finish().
    bool running() const {
        siginfo_t info{};
        return pid_ != 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    // Waits for the exit; a program still running after timeout_seconds (0:
    // no limit) is killed and counts as not exiting normally.
    CliRun finish(int timeout_seconds = 0) {
        CliRun run;
        if (pid_ == 0) return run;
        int wstatus = 0;
        rusage usage{};
        for (int waited_ms = 0;; waited_ms += 10) {
            const pid_t got = ::wait4(pid_, &wstatus, timeout_seconds ? WNOHANG : 0, &usage);
            if (got == pid_) break;
            if (got < 0 && errno != EINTR) {
                wstatus = -1;  // no child to wait for: counts as not exiting normally
                break;
            }
            if (timeout_seconds == 0) continue;  // interrupted
            if (waited_ms >= timeout_seconds * 1000) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &wstatus, 0);
                break;
            }
            ::usleep(10000);
        }
        pid_ = 0;
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        run.max_rss_kb = usage.ru_maxrss;
        run.out = read_file(out_path_);
        run.err = read_file(err_path_);
        std::filesystem::remove(out_path_);
        std::filesystem::remove(err_path_);
        return run;
    }

private:
    std::string out_path_, err_path_;
    pid_t pid_ = 0;
};

inline CliRun run_cli(const ScratchFolder &scratch, const std::vector<std::string> &args, int timeout_seconds = 0) {
    return CliProcess(scratch, args).finish(timeout_seconds);
}

// A bad invocation: its exit status, one "splintra: ..." line on stderr
// holding message, nothing on stdout, and the folder's entries as they were.
inline void expect_refusal(const ScratchFolder &dir, const std::vector<std::string> &args, int status,
                           const std::string &message, const std::vector<std::string> &entries) {
    std::string shown;
    for (const std::string &a : args) shown += " " + a;
    SCOPED_TRACE("splintra" + shown);
    const CliRun run = run_cli(dir, args);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("splintra: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(dir.entries(), entries);
}

inline CliRun run_program(const ScratchFolder &scratch, const std::string &program,
                          const std::vector<std::string> &args) {
    return CliProcess(scratch, args, program).finish();
}

// Every sample different from its neighbours, over the whole range of the depth.
inline cli::Image busy_image(int32_t width, int32_t height, int bits, uint32_t salt = 1) {
    cli::Image image{width, height, bits, {}};
    const uint32_t top = bits == 16 ? 65535 : 255;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 4; ++c) {
                uint32_t h = (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u) ^
                             (c * 0xC2B2AE35u) ^ salt;
                h ^= h >> 15;
                h *= 0x2C1B3C6Du;
                h ^= h >> 12;
                image.rgba.push_back(static_cast<uint16_t>(h % (top + 1)));
            }
    return image;
}

}  // namespace splintra::testing
