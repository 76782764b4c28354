#include "cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/errors.h"

namespace splintra::cli {

namespace {

std::string system_error(int err) { return std::strerror(err); }

// mkstemp makes files only the owner may read; a finished picture should get
// the permissions any newly created file gets.
void set_default_permissions(int fd) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

}  // namespace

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
        throw Failure("cannot write " + path + ": folder " + folder + " does not exist");
    if (!S_ISDIR(st.st_mode))
        throw Failure("cannot write " + path + ": " + folder + " is not a folder");
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Failure("cannot write " + path + ": it is a folder");
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {
    require_output_folder(target_);
    const std::size_t slash = target_.find_last_of('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    // A hidden name in the same folder, so the rename never crosses file systems.
    std::string pattern = folder + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw Failure("cannot write " + target_ + ": " + system_error(errno));
    temp_ = name.data();
    set_default_permissions(fd);
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        throw Failure("cannot write " + target_ + ": " + system_error(err));
    }
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::commit() {
    int err = 0;
    if (std::fflush(stream_) != 0) err = errno;
    if (std::fclose(stream_) != 0 && err == 0) err = errno;
    stream_ = nullptr;
    if (err != 0) throw Failure("cannot write " + target_ + ": " + system_error(err));
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw Failure("cannot write " + target_ + ": " + system_error(errno));
    temp_.clear();
}

}  // namespace splintra::cli
