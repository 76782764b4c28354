#include "cli/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/errors.h"
#include "cli/progress.h"

namespace splintra::cli {

namespace {

std::string system_error(int err) { return std::strerror(err); }

Failure cannot_write(const std::string &path, const std::string &why) {
    return Failure("cannot write " + printable(path) + ": " + why);
}

// ---------------------------------------------------------------- signals

// The temporary files in progress, where a signal handler can reach them
// without allocating or locking: a slot is claimed (-2), its name written,
// then its folder descriptor published.
struct Slot {
    std::atomic<int> dir_fd{-1};
    char name[NAME_MAX + 1];
};
constexpr int kSlots = 64;
Slot g_slots[kSlots];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

int claim_slot(int dir_fd, const std::string &name) {
    for (int i = 0; i < kSlots; ++i) {
        int expected = -1;
        if (!g_slots[i].dir_fd.compare_exchange_strong(expected, -2)) continue;
        std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
        g_slots[i].dir_fd.store(dir_fd);
        return i;
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) g_slots[slot].dir_fd.store(-1);
}

// Threads inside a change of a temporary file and its slot, and a signal
// that came meanwhile. The handler may run on any thread (the render and
// the codecs have their own), so blocking signals on the changing thread
// alone would not keep the handler out: it defers to the last thread
// leaving instead. Each side writes its own variable before reading the
// other's, so one of them always sees both and finishes the exit.
std::atomic<int> g_changing{0};
std::atomic<int> g_pending_signal{0};

std::atomic<bool> g_exiting{false};

[[noreturn]] void remove_temporaries_and_exit_now(int sig) {
    // The handler and a thread leaving its change can both see the signal;
    // the first does the exit, the other waits for the process to end, so
    // the reason is written once.
    if (g_exiting.exchange(true))
        for (;;) ::pause();
    for (Slot &s : g_slots) {
        const int fd = s.dir_fd.load();
        if (fd >= 0) ::unlinkat(fd, s.name, 0);
    }
    // The shell's prompt comes next: on a line of its own, after a word on why.
    end_progress_line();
    const char *why = sig == SIGINT ? "splintra: interrupted\n" : sig == SIGTERM ? "splintra: terminated\n" : "splintra: hung up\n";
    const ssize_t ignored = ::write(STDERR_FILENO, why, std::strlen(why));
    (void)ignored;
    ::_exit(128 + sig);
}

extern "C" void remove_temporaries_and_exit(int sig) {
    g_pending_signal.store(sig);
    if (g_changing.load() == 0) remove_temporaries_and_exit_now(sig);
}

// Keeps the cleanup from running while a temporary file and its slot change
// together (or the file is put in place), so it never sees one without the
// other; a signal that comes meanwhile takes effect when the change is done.
class SignalsHeld {
public:
    SignalsHeld() { g_changing.fetch_add(1); }
    ~SignalsHeld() {
        if (g_changing.fetch_sub(1) == 1) {
            if (const int sig = g_pending_signal.load()) remove_temporaries_and_exit_now(sig);
        }
    }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;
};

// ---------------------------------------------------------------- files

std::string base_name(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

long longest_name(const std::string &folder) {
    const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? n : NAME_MAX;
}

// The permissions any newly created file gets.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The hidden name of the temporary file: the target's own name cut short
// enough that the temporary name is never longer than the target's could be.
std::string temporary_name(const std::string &base, std::size_t longest) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t kAdded = 8;  // "." before, "." and six letters after
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        for (unsigned char &r : random) r = static_cast<unsigned char>(std::rand());
    std::string name(1, '.');
    name.append(base, 0, longest > kAdded ? longest - kAdded : 1);
    name.push_back('.');
    for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
    return name;
}

bool copy_into(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

}  // namespace

std::string extension_of(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string parent_folder(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void require_output_folder(const std::string &path) {
    const std::string folder = parent_folder(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        throw cannot_write(path, errno == ENOENT ? "folder " + printable(folder) + " does not exist" : system_error(errno));
    if (!S_ISDIR(st.st_mode)) throw cannot_write(path, printable(folder) + " is not a folder");
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw cannot_write(path, "it is a folder");
    const long longest = longest_name(folder);
    if (base_name(path).size() > static_cast<std::size_t>(longest))
        throw cannot_write(path, "the name is longer than the " + std::to_string(longest) +
                                     " bytes its folder's file system takes");
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    try {
        open(target_);
    } catch (...) {
        discard();  // no destructor runs for a constructor that throws
        throw;
    }
}

OutputFile::OutputFile(int fd, std::string name) : target_(std::move(name)) {
    mode_ = Mode::Direct;
    adopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

void OutputFile::open(const std::string &target) {
    if (target == "-") {
        mode_ = Mode::Direct;
        adopt(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
        return;
    }
    require_output_folder(target);
    file_ = target;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Written through to the file the link names, as cp does; the link stays.
        char *resolved = ::realpath(target.c_str(), nullptr);
        if (resolved == nullptr)
            throw cannot_write(target, errno == ENOENT ? "it is a symbolic link to a missing file" : system_error(errno));
        file_ = resolved;
        std::free(resolved);
    }
    if (::stat(file_.c_str(), &st) != 0) {
        if (errno != ENOENT) throw cannot_write(target, system_error(errno));
        open_temporary(nullptr);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // A file its owner made read-only is not replaced behind its back.
        if (::access(file_.c_str(), W_OK) != 0) throw cannot_write(target, system_error(errno));
        if (st.st_nlink > 1) mode_ = Mode::CopyInto;
        open_temporary(&st);
        return;
    }
    if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode))
        throw cannot_write(target, S_ISDIR(st.st_mode) ? "it is a folder" : "it is neither a file nor a device");
    // A device or FIFO takes the bytes as they come; there is nothing to rename.
    mode_ = Mode::Direct;
    adopt(::open(file_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
}

void OutputFile::adopt(int fd) {
    if (fd >= 0) stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        throw cannot_write(target_, system_error(err));
    }
}

void OutputFile::open_temporary(const struct stat *existing) {
    const std::string folder = parent_folder(file_);
    dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) throw cannot_write(target_, system_error(errno));
    const std::size_t longest = static_cast<std::size_t>(std::min<long>(longest_name(folder), NAME_MAX));
    int fd = -1;
    {
        SignalsHeld held;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temp_ = temporary_name(base_name(file_), longest);
            fd = ::openat(dir_fd_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            const int err = errno;
            temp_.clear();
            throw cannot_write(target_, system_error(err));
        }
        slot_ = claim_slot(dir_fd_, temp_);
    }
    if (existing != nullptr) {
        // The owner first: changing it may clear set-id bits that fchmod then restores.
        if (::fchown(fd, existing->st_uid, existing->st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
        ::fchmod(fd, existing->st_mode & 07777);
    } else {
        ::fchmod(fd, new_file_mode());
    }
    adopt(fd);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) {
        SignalsHeld held;
        ::unlinkat(dir_fd_, temp_.c_str(), 0);
        release_slot(slot_);
        temp_.clear();
    }
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
}

void OutputFile::commit() {
    int err = 0;
    if (std::fflush(stream_) != 0) err = errno;
    if (std::fclose(stream_) != 0 && err == 0) err = errno;
    stream_ = nullptr;
    if (err != 0) throw cannot_write(target_, system_error(err));
    if (mode_ == Mode::Direct) return;

    SignalsHeld held;  // a signal now waits until the file is in place
    if (mode_ == Mode::Replace) {
        if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, base_name(file_).c_str()) != 0)
            throw cannot_write(target_, system_error(errno));
    } else {
        // The room for the new bytes is taken before the first old one is
        // overwritten, so a full disk leaves the old file as it was.
        const int from = ::openat(dir_fd_, temp_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (from < 0 || ::fstat(from, &st) != 0) err = errno;
        const int to = err != 0 ? -1 : ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
        if (err == 0 && to < 0) err = errno;
        if (err == 0 && st.st_size > 0) err = ::posix_fallocate(to, 0, st.st_size);
        if (err == 0 && (!copy_into(from, to) || ::ftruncate(to, st.st_size) != 0)) err = errno;
        if (to >= 0 && ::close(to) != 0 && err == 0) err = errno;
        if (from >= 0) ::close(from);
        if (err != 0) throw cannot_write(target_, system_error(err));
        ::unlinkat(dir_fd_, temp_.c_str(), 0);
    }
    release_slot(slot_);
    temp_.clear();
}

void remove_temporaries_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_exit;
    sigemptyset(&action.sa_mask);
    for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kCleanupSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace splintra::cli
