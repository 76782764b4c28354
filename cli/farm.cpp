/*
 * Splits one render into Slurm jobs and joins their results. submit checks the options, stores a
 * Record in a work folder beside OUT, and sends an array job plus an assembly job that depends on
 * it. Their shell scripts start this same program again as task and assemble, which reload the
 * Record, so the folder is the state the processes share. A task fills a .part folder and renames
 * it when complete; assemble feeds the stored pictures back through the renderer and then removes
 * the folder. status and cancel find the folder again from OUT and ask Slurm about the stored job
 * ids.
 */
#include "cli/farm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "cli/errors.h"
#include "cli/ffmpeg_handles.h"
#include "cli/image.h"
#include "cli/install_paths.h"
#include "cli/media_reader.h"
#include "cli/output_file.h"
#include "cli/presets.h"
#include "cli/render_command.h"
#include "cli/render_files.h"
#include "cli/settings.h"

// Handed to posix_spawnp so that sbatch, squeue and scancel run with this process's environment.
extern char **environ;

namespace splintra::cli {

namespace fs = std::filesystem;

const char kFarmHelp[] = R"help(Usage: splintra farm submit IN OUT [render options] --chunk N
                            [--partition P] [--sbatch-arg ARG ...]
       splintra farm status OUT
       splintra farm cancel OUT

Renders on a Slurm cluster. submit splits the frames into chunks of N, sends
one job array to Slurm whose task i renders chunk i, and one job that waits
for all of them (afterok) and writes OUT from the chunks in frame order, with
IN's audio and metadata, the same file 'splintra render IN OUT [options]'
writes on one machine. It prints both job ids.

The chunks and the jobs' logs are kept in a hidden folder beside OUT
(.splintra-farm-NAME), which every node must see at the same path: IN, OUT,
presets and this program are read on the nodes as they are here.

  --chunk N          frames per task
  --partition P      the Slurm partition of every job
  --sbatch-arg ARG   one more argument for sbatch (repeatable), such as
                     --sbatch-arg=--cpus-per-task=8 or --sbatch-arg=--time=2:00:00

Without --jobs, each task renders as many frames at once as it has
processors (SLURM_CPUS_PER_TASK). status shows the chunks done and the jobs'
states; cancel stops the jobs, and removes the chunks and any part of OUT.
)help";

namespace {


// The leading dot hides the folder. submit, status and cancel all derive the path through
// farm_work_folder, so a changed prefix would orphan renders already submitted.
constexpr char kWorkPrefix[] = ".splintra-farm-";

// What a submitted render is, as the tasks and the assembly read it back.
struct Record {
    std::string token;    // ties the jobs to this work folder, not to an older one at the same path
    std::string program;  // this program, as every node runs it
    std::string cwd;      // where IN, OUT and presets are named from
    // Both ends are inclusive. chunk must stay at least 1 because chunks() divides by it: submit
    // refuses less and load_record raises less to 1.
    int64_t first = 0, last = 0, chunk = 1;
    std::vector<std::string> args;  // "render IN OUT [options]"
    std::string array_job, assembly_job;  // empty until submitted
    // The chunks' frames: float EXR for a float render, which holds its every
    // bit (half samples too), else PNG at the render's depth.
    bool float_frames = false;

    // Rounds up by way of the inclusive end: frames 10-34 in chunks of 10 give (34 - 10) / 10 + 1
    // = 3.
    int64_t chunks() const { return (last - first) / chunk + 1; }
    // The last chunk may be short: with frames 10-34 and chunks of 10, k = 2 starts at 30 and ends
    // at min(34, 39) = 34. k must be in 0 to chunks() - 1.
    FrameRange range(int64_t k) const { return {first + k * chunk, std::min(last, first + (k + 1) * chunk - 1)}; }
};

// Chunk 3 becomes chunk-000003. Six digits is a minimum width, so larger numbers grow longer
// rather than being cut, and 32 bytes hold any int64_t. Tasks, assembly and status must all build
// the name here to find the same folder.
std::string chunk_name(int64_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "chunk-%06lld", static_cast<long long>(k));
    return name;
}

// Must give the same names as the %08d pattern that task() sets as its output, or the finished
// frames would count as missing. Frame 42 is 00000042.png, or 00000042.exr for a float render.
std::string frame_file(int64_t frame, bool float_frames) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lld.%s", static_cast<long long>(frame), float_frames ? "exr" : "png");
    return name;
}

// A folder name inside a frame pattern (ours or sbatch's --output), whose own percent signs are literal.
std::string escaped_percents(const std::string &folder) {
    // A folder named a%b comes out as a%%b, which the pattern reader turns back into a%b.
    std::string out;
    for (char c : folder) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// commit() is reached only after the whole text went to the stream; a short write throws before
// it.
void write_text(const std::string &path, const std::string &text) {
    OutputFile file(path);
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
        throw Failure("cannot write " + printable(path) + ": " + std::strerror(errno));
    file.commit();
}

// An unreadable file gives nullopt, while an empty one gives an empty string, so load_record can
// tell an absent record from an empty field file.
std::optional<std::string> read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it is
// closed, escaped and reopened. The word it's becomes 'it'\''s'.
std::string shell_quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The render's arguments are kept one per NUL-ended field, so any byte but NUL survives.
void save_record(const std::string &work, const Record &r) {
    std::string args;
    // The NUL is added even after the last argument, since load_record drops a tail without one.
    for (const std::string &a : r.args) args += a + '\0';
    write_text(work + "/args", args);
    // One "key value" pair per line. An id not yet known still leaves its key and a space, which
    // load_record needs to accept the line. submit calls this again after each sbatch, rewriting
    // both files with the new id.
    write_text(work + "/job", "token " + r.token + "\nprogram " + r.program + "\ncwd " + r.cwd + "\nfirst " +
                                  std::to_string(r.first) + "\nlast " + std::to_string(r.last) + "\nchunk " +
                                  std::to_string(r.chunk) + "\narray-job " + r.array_job + "\nassembly-job " +
                                  r.assembly_job + "\nframes " + (r.float_frames ? "exr" : "png") + "\n");
}

// Gives nullopt unless both files can be read. Unknown keys are skipped and absent ones keep the
// Record's defaults.
std::optional<Record> load_record(const std::string &work) {
    const auto job = read_text(work + "/job");
    const auto args = read_text(work + "/args");
    if (!job || !args) return std::nullopt;
    Record r;
    std::istringstream lines(*job);
    for (std::string line; std::getline(lines, line);) {
        // Splitting at the first space alone keeps later spaces in the value, as in a working
        // directory with spaces in its name.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        // Text that is no whole number reads as 0.
        const auto number = [&] { return parse_whole_number(value).value_or(0); };
        if (key == "token") r.token = value;
        else if (key == "program") r.program = value;
        else if (key == "cwd") r.cwd = value;
        else if (key == "first") r.first = number();
        else if (key == "last") r.last = number();
        else if (key == "chunk") r.chunk = std::max<int64_t>(1, number());
        else if (key == "array-job") r.array_job = value;
        else if (key == "assembly-job") r.assembly_job = value;
        else if (key == "frames") r.float_frames = value == "exr";
    }
    // Empty arguments survive: the bytes render NUL NUL give "render" and then "".
    for (std::size_t at = 0; at < args->size();) {
        const std::size_t end = args->find('\0', at);
        if (end == std::string::npos) break;
        r.args.push_back(args->substr(at, end - at));
        at = end + 1;
    }
    return r;
}

std::string host_name() {
    // The buffer starts zeroed and its last byte is kept out of the call, so the name is
    // terminated even when cut, and empty if the call fails.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The record of the render a task or the assembly belongs to. A node that
// does not see the folder (no shared storage) fails here, before any render.
Record task_record(const std::string &work, const std::string &token) {
    const auto r = load_record(work);
    if (!r)
        throw Failure(printable(work) + " is not visible on " + host_name() +
                      ": a farm render needs storage that every node sees at the same path");
    // After a cancel and a new submit of the same OUT the path is the same but the token differs,
    // which keeps a leftover job from writing into the new render's chunks.
    if (r->token != token) throw Failure(printable(work) + " now holds another farm render; this job is stale");
    // Checked before rendering, so that a node with a read-only mount fails at once instead of
    // after its frames are done.
    if (::access(work.c_str(), W_OK) != 0)
        throw Failure("cannot write in " + printable(work) + " on " + host_name() + ": " + std::strerror(errno));
    return *r;
}

struct Ran {
    // Exit code of the program, or 128 plus the signal number if a signal ended it. It stays -1
    // until the program has been waited for.
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs a program (found on PATH) and waits for it.
Ran run_program(const std::vector<std::string> &argv) {
    int pipe_fds[2];
    // Close-on-exec drops the child's own copies of both pipe ends. The duplicates made below onto
    // standard output and error do not carry the flag, so they stay open in the program.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw Failure(std::string("cannot run ") + argv[0] + ": " + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<char *> args;
    // posix_spawnp wants non-const pointers but does not change the strings. They point into argv,
    // which outlives the call.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The error comes back as the return value rather than in errno, which is why the message
    // below uses strerror(spawned).
    const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    Ran ran;
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw Failure("cannot run " + argv[0] + ": " + std::strerror(spawned) + "; is Slurm's client installed here?");
    }
    char buffer[4096];
    // read returns 0 once no write end is open, which is why the parent closed its own copy first.
    // Draining the pipe before waitpid matters too: a child with more output than the pipe holds
    // would block, and waiting for it first would hang both.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        ran.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // A signal may interrupt the wait; trying again avoids leaving a zombie and a meaningless
    // status.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // The same convention as the shell's: a program ended by signal 9 gives 137.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

// Text without a newline is used whole, and an empty first line becomes "no message" so that an
// error never ends in a bare colon.
std::string first_line(const std::string &text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "no message" : line;
}

// One job or array task known to Slurm, as squeue shows it.
struct QueuedJob {
    // An array task's id has the form 120_3, while the assembly's is a plain number; status()
    // tells them apart by this.
    std::string id, state, reason;
};

std::vector<QueuedJob> queued_jobs(const Record &r) {
    // Builds a list such as "120,121". With no id stored there is nothing to ask about, and squeue
    // is not run.
    std::string ids = r.array_job;
    if (!r.assembly_job.empty()) ids += (ids.empty() ? "" : ",") + r.assembly_job;
    if (ids.empty()) return {};
    // -r: an array's pending tasks one per line rather than as one range.
    const Ran ran = run_program({"squeue", "--noheader", "--array", "--jobs=" + ids, "--format=%i %T %r"});
    // Jobs Slurm has forgotten (ended a while ago) are no error.
    if (ran.status != 0 && ran.output.find("Invalid job id") != std::string::npos) return {};
    if (ran.status != 0) throw Failure("squeue failed: " + first_line(ran.output));
    std::vector<QueuedJob> jobs;
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);) {
        QueuedJob j;
        std::istringstream words(line);
        // A line with fewer than two words is skipped. "120_3 PENDING Resources" gives all three
        // fields.
        if (words >> j.id >> j.state) {
            // The rest of the line is taken, since a reason may consist of several words; std::ws
            // drops the separating space first.
            std::getline(words >> std::ws, j.reason);
            jobs.push_back(j);
        }
    }
    return jobs;
}

// A state not listed counts as still running. That is the cautious side: a job in COMPLETING, for
// one, still holds back cancel and a new submit from removing its folder.
bool ended(const QueuedJob &j) {
    static const std::set<std::string> states{"COMPLETED", "CANCELLED", "FAILED", "TIMEOUT", "NODE_FAIL",
                                              "PREEMPTED", "BOOT_FAIL", "DEADLINE", "OUT_OF_MEMORY"};
    return states.count(j.state) != 0;
}

// An empty list gives false, so jobs that squeue no longer knows count as ended.
bool any_running(const std::vector<QueuedJob> &jobs) {
    return std::any_of(jobs.begin(), jobs.end(), [](const QueuedJob &j) { return !ended(j); });
}

std::string job_id_from(const Ran &ran, const char *what) {
    // --parsable prints "ID" or "ID;CLUSTER".
    const std::string id = ran.output.substr(0, ran.output.find_first_not_of("0123456789"));
    if (ran.status != 0 || id.empty()) throw Failure(std::string("sbatch refused the ") + what + ": " + first_line(ran.output));
    return id;
}

std::string job_script(const Record &r, const std::string &work, const std::string &command) {
    // For a task the command line reads 'PROGRAM' farm task 'WORK' 'TOKEN' "$SLURM_ARRAY_TASK_ID".
    // The index is left to the node's shell to expand, so one script serves the whole array. The
    // program's status is passed on at the end because Slurm judges afterok by the script's exit
    // status.
    return "#!/bin/sh\n"
           "# Written by 'splintra farm submit'; the work folder's README section tells what it holds.\n" +
           shell_quoted(r.program) + " farm " + command + " " + shell_quoted(work) + " " + shell_quoted(r.token) +
           (command == "task" ? " \"$SLURM_ARRAY_TASK_ID\"" : "") +
           "\nstatus=$?\n"
           "# Killed outright (the out-of-memory killer, kill -9): back in the queue to start over. The\n"
           "# script waits for the requeue to end it: ending first, it would fail the assembly's afterok.\n"
           "if [ \"$status\" -eq 137 ] && scontrol requeue \"$SLURM_JOB_ID\"; then while :; do sleep 1; done; fi\n"
           "exit \"$status\"\n";
}

// The processors a job was given: a render task's default for --jobs.
int allotted_processors() {
    // Values outside 1 to 1024, or not a number, are ignored in favour of the affinity mask.
    if (const char *n = std::getenv("SLURM_CPUS_PER_TASK"))
        if (const auto v = parse_whole_number(n); v && *v > 0 && *v <= 1024) return static_cast<int>(*v);
    // The mask counts the processors this process may run on, which can be fewer than the machine
    // has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return 1;
}

// The render's options from its arguments, presets read, as every job sees them.
Options render_options(const std::vector<std::string> &args, const char *argv0) {
    // Presets are read anew by each job, because the Record keeps the arguments and not the
    // expanded options. Their files must therefore stay unchanged until the assembly is done. Jobs
    // enter the stored working directory first, so relative names resolve as they did at submit.
    Options o = parse_options(args);
    expand_presets(o, preset_folders(executable_folder(argv0)));
    return o;
}

// Frames of a video by its packets: no decoding, so a long clip is counted in moments.
int64_t count_video_frames(const std::string &input, int64_t max_pixels) {
    MediaReader reader(input, max_pixels);
    const int stream = reader.video()->index;
    const PacketPtr packet(av_packet_alloc());
    if (packet == nullptr) throw std::bad_alloc();
    int64_t frames = 0;
    int err = 0;
    // A negative result means either the end of the file or an error; the check after the loop
    // tells them apart, so a broken file is not taken for a shorter clip.
    while ((err = av_read_frame(reader.format(), packet.get())) >= 0) {
        // Audio and other streams come interleaved with the video, so their packets are passed
        // over.
        if (packet->stream_index == stream) ++frames;
        // Each packet holds a reference to its data, which must be released before the next read
        // or memory would grow with the clip.
        av_packet_unref(packet.get());
    }
    if (err != AVERROR_EOF) throw Failure("cannot read " + printable(input) + ": " + error_text(err));
    return frames;
}

// The frames a submitted render covers: --frames, cut to a video's length, or all of a video.
FrameRange frames_of(const Options &o, const RenderPlan &plan) {
    // A numbered IN takes its range from --frames as given, without looking for the files.
    // o.frames must be set by this point.
    if (plan.input_is_pattern()) return *o.frames;
    {
        // The inner scope closes the probe before count_video_frames opens the same file again.
        MediaReader probe(o.input, o.max_pixels);
        if (probe.is_still()) {
            if (!o.frames) throw UsageError("IN is one picture: give the frames to render with --frames A-B");
            return *o.frames;
        }
    }
    const int64_t count = count_video_frames(o.input, o.max_pixels);
    if (count == 0) throw Failure(printable(o.input) + " holds no frames");
    // Frames count from 0, so a clip of 250 frames gives 0-249.
    if (!o.frames) return {0, count - 1};
    if (o.frames->first >= count)
        throw Failure(printable(o.input) + " has " + std::to_string(count) + " frames, none in --frames");
    // --frames 200-400 on a clip of 250 frames becomes 200-249, so no task is sent for frames that
    // do not exist.
    return {o.frames->first, std::min(o.frames->last, count - 1)};
}

// Whether the render is a float one, as its first input picture decides.
bool renders_float(const Options &o, const RenderPlan &plan) {
    // An explicit depth settles it without opening any input. Otherwise the first picture's pixel
    // format decides, once at submit, and the Record carries the answer so that tasks and assembly
    // agree on the file type.
    if (o.depth) return *o.depth == 32;
    MediaReader reader(plan.job(0).input, o.max_pixels);
    const AVFrame *f = reader.next();
    if (f == nullptr) throw Failure(printable(plan.job(0).input) + ": holds no picture");
    return render_depth(o, f->format) == PixelDepth::Float;
}

// Runs at submit so that a clash shows before any cluster time is spent. The tasks switch the
// option off for their own chunk files, while the assembly keeps it for OUT.
void refuse_existing_outputs(const Options &o, const FrameRange &range) {
    const auto check = [](const std::string &out) {
        // lstat does not follow links, so a dangling symbolic link at OUT also counts as existing.
        struct stat st {};
        if (::lstat(out.c_str(), &st) == 0) throw Failure("not writing " + printable(out) + ": it exists (--no-overwrite)");
    };
    if (FramePattern::classify(o.output).kind != FramePattern::Kind::Pattern) return check(o.output);
    const FramePattern pattern = FramePattern::parse(o.output, "OUT");
    for (int64_t f = range.first; f <= range.last; ++f) check(pattern.format(f));
}

// Works on the text of the path, apart from the current directory: /a/b/../c becomes /a/c without
// the path having to exist and without following links.
std::string absolute_path(const std::string &path) { return fs::absolute(path).lexically_normal().string(); }

std::string this_program() {
    std::error_code ec;
    // The kernel's link names the running file however it was started, whereas argv[0] may be a
    // bare name found on PATH, useless to a node with another PATH.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Failure("cannot find this program's own file: " + ec.message());
    return self.string();
}

// Makes the work folder, refusing while an earlier render of the same OUT runs.
void claim_work_folder(const std::string &work, const std::string &output) {
    // mkdir either creates the folder or fails, so of two submits started together one at most
    // gets past this line.
    if (::mkdir(work.c_str(), 0755) == 0) return;
    if (errno != EEXIST) throw Failure("cannot make " + printable(work) + ": " + std::strerror(errno));
    const auto earlier = load_record(work);
    // Without an array id there is no way to ask Slurm whether the folder is in use, so it is left
    // alone for the user to judge.
    if (!earlier || earlier->array_job.empty())
        throw Failure(printable(work) + " exists but holds no submitted render (a submit still under way, or one "
                      "interrupted); remove it if no submit runs");
    const auto jobs = queued_jobs(*earlier);
    if (any_running(jobs))
        throw Failure("a farm render of " + printable(output) + " is under way (jobs " + earlier->array_job + " and " +
                      earlier->assembly_job + "); 'splintra farm cancel " + output + "' stops it");
    std::fprintf(stderr, "splintra: note: removing %s, left by an earlier render that did not finish\n",
                 printable(work).c_str());
    fs::remove_all(work);
    // Fails if another submit made the folder between the removal and this call.
    if (::mkdir(work.c_str(), 0755) != 0) throw Failure("cannot make " + printable(work) + ": " + std::strerror(errno));
}

struct SubmitArgs {
    // Starts with the command word, since parse_options receives the arguments in the form "render
    // IN OUT [options]".
    std::vector<std::string> render{"render"};
    std::optional<int64_t> chunk;
    std::string partition;
    std::vector<std::string> sbatch;
};

// Takes the farm's own options out and leaves the rest for the render: submit a.mov b.mov --chunk
// 50 --frames 0-99 gives chunk 50 and render a.mov b.mov --frames 0-99.
SubmitArgs split_submit_args(const std::vector<std::string> &args) {
    SubmitArgs s;
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Accepts both "--name V" and "--name=V". The first form moves i past the value, so each
        // argument is used once.
        const auto value = [&](const std::string &name) -> std::optional<std::string> {
            if (options_done) return std::nullopt;
            if (a == name) {
                if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
                return args[++i];
            }
            if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
            return std::nullopt;
        };
        // The "--" itself also lands in render, because the lookups below all give nullopt from
        // now on; the render's parser thus sees the same end of options.
        if (a == "--") options_done = true;
        if (const auto v = value("--chunk")) {
            const auto n = parse_whole_number(*v);
            if (!n || *n < 1) throw UsageError("--chunk " + host::quoted(*v) + ": expected a whole number of frames above 0");
            // A repeated --chunk replaces the earlier one, whereas each --sbatch-arg is added to
            // the list.
            s.chunk = *n;
        } else if (const auto p = value("--partition")) {
            s.partition = *p;
        } else if (const auto b = value("--sbatch-arg")) {
            s.sbatch.push_back(*b);
        } else {
            s.render.push_back(a);
        }
    }
    return s;
}

int submit(const std::vector<std::string> &args, const char *argv0, const PluginLoader &load) {
    const SubmitArgs s = split_submit_args(args);
    // Parsing the options here lets a mistake in them stop the submit instead of failing in every
    // task.
    Options o = render_options(s.render, argv0);
    if (o.help) {
        std::fputs(kFarmHelp, stdout);
        return 0;
    }
    if (!s.chunk) throw UsageError("farm submit needs --chunk N: the frames each task renders");
    if (o.input == "-" || o.output == "-")
        throw UsageError("farm submit needs IN and OUT as files the nodes can open, not standard input or output");
    if (o.frame || o.time || o.time_step)
        throw UsageError("farm submit renders frames by number: drop --frame, --time and --time-step (--frames A-B picks them)");
    const RenderPlan plan(o);
    {
        // The effect is loaded just for this check and released at the end of the scope; each job
        // loads its own.
        host::Effect fx = load(o);
        apply_settings(fx, o, 0);  // a bad --set is refused here, not in every task
    }
    check_render_files(o);
    Record r;
    const FrameRange range = frames_of(o, plan);
    if (o.no_overwrite) refuse_existing_outputs(o, range);
    r.first = range.first;
    r.last = range.last;
    r.chunk = *s.chunk;
    r.float_frames = renders_float(o, plan);
    r.args = s.render;
    r.program = this_program();
    r.cwd = fs::current_path().string();
    std::random_device random;
    char token[17];
    // Two 32-bit values as 16 hex digits, plus the terminating NUL, fill the 17 bytes.
    std::snprintf(token, sizeof token, "%08x%08x", random(), random());
    r.token = token;

    // Made absolute because the scripts, sbatch's --output and the jobs all use the path from
    // other places than this directory.
    const std::string work = absolute_path(farm_work_folder(o.output));
    // Stays outside the try block: if it refuses because an earlier render is running, the cleanup
    // below must not delete that render's folder.
    claim_work_folder(work, o.output);
    try {
        // Slurm does not create the folder named by --output, so it must exist before the first
        // job starts.
        fs::create_directory(work + "/logs");
        // Saved before sbatch runs, because a task may start at once and needs the token and the
        // range. The job ids are still empty.
        save_record(work, r);
        write_text(work + "/render-chunk.sh", job_script(r, work, "task"));
        write_text(work + "/assemble.sh", job_script(r, work, "assemble"));
        // Append mode keeps the log of a killed run when the job is requeued, instead of
        // overwriting the reason it died.
        std::vector<std::string> common{"--parsable", "--requeue", "--open-mode=append", "--chdir=" + r.cwd};
        if (!s.partition.empty()) common.push_back("--partition=" + s.partition);
        std::vector<std::string> array{"sbatch", "--job-name=splintra-chunks",
                                       "--array=0-" + std::to_string(r.chunks() - 1),
                                       "--output=" + escaped_percents(work) + "/logs/chunk-%a.log"};
        array.insert(array.end(), common.begin(), common.end());
        // The user's arguments follow the built-in ones, so a repeated option takes the user's
        // value. The script goes last, since sbatch would pass anything behind it to the script.
        array.insert(array.end(), s.sbatch.begin(), s.sbatch.end());
        array.push_back(work + "/render-chunk.sh");
        r.array_job = job_id_from(run_program(array), "job array");
        // Stored right away so that the array can be found and cancelled even if this process ends
        // before the assembly is sent.
        save_record(work, r);
        // afterok on the array's id waits for every task to succeed. If one fails, the condition
        // can no longer be met, and kill-on-invalid-dep removes the assembly instead of leaving it
        // pending.
        std::vector<std::string> assembly{"sbatch", "--job-name=splintra-assemble", "--dependency=afterok:" + r.array_job,
                                          "--kill-on-invalid-dep=yes", "--output=" + escaped_percents(work) + "/logs/assemble.log"};
        assembly.insert(assembly.end(), common.begin(), common.end());
        assembly.insert(assembly.end(), s.sbatch.begin(), s.sbatch.end());
        assembly.push_back(work + "/assemble.sh");
        try {
            r.assembly_job = job_id_from(run_program(assembly), "assembly job");
        } catch (...) {
            // Without an assembly job nothing would collect the chunks, so the array is stopped
            // before the error goes on.
            run_program({"scancel", r.array_job});
            throw;
        }
        save_record(work, r);
    } catch (...) {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, so the error that led here is
        // the one reported.
        fs::remove_all(work, ec);
        throw;
    }
    std::printf("frames %lld-%lld in %lld chunks of %lld\nrender job %s (tasks %s_[0-%lld])\nassembly job %s\n",
                static_cast<long long>(r.first), static_cast<long long>(r.last), static_cast<long long>(r.chunks()),
                static_cast<long long>(r.chunk), r.array_job.c_str(), r.array_job.c_str(),
                static_cast<long long>(r.chunks() - 1), r.assembly_job.c_str());
    return 0;
}

// The frames of a chunk folder present, and the first missing (none: all there).
std::optional<int64_t> first_missing_frame(const std::string &folder, const FrameRange &range, bool float_frames) {
    for (int64_t f = range.first; f <= range.last; ++f) {
        struct stat st {};
        // An empty file counts as missing too, as does anything but a regular file once links are
        // followed.
        if (::stat((folder + "/" + frame_file(f, float_frames)).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return f;
    }
    return std::nullopt;
}

std::string chunk_label(const Record &r, int64_t k) {
    const FrameRange range = r.range(k);
    return "chunk " + std::to_string(k) + " (frames " + std::to_string(range.first) + "-" + std::to_string(range.last) + ")";
}

void prepare_job_options(Options &o) {
    o.quiet = true;
    // A --jobs given by the user stands; the allotment fills in just when there is none.
    if (!o.jobs) o.jobs = allotted_processors();
}

int task(const std::vector<std::string> &args, const char *argv0, const PluginLoader &load) {
    // args is "task" followed by the three values the job script passes, the index coming from
    // Slurm.
    if (args.size() != 4) throw UsageError("farm task WORK TOKEN INDEX (run by the jobs farm submit sends)");
    const std::string &work = args[1];
    const Record r = task_record(work, args[2]);
    const auto k = parse_whole_number(args[3]);
    if (!k || *k < 0 || *k >= r.chunks()) throw UsageError("farm task: no chunk " + host::quoted(args[3]));
    // Relative names in the stored arguments count from the directory of the submit. WORK is
    // absolute and keeps its meaning after the change.
    if (::chdir(r.cwd.c_str()) != 0)
        throw Failure("cannot enter " + printable(r.cwd) + " on " + host_name() + ": " + std::strerror(errno));
    // The two names mark the state: .part is being filled, the bare name is complete. Readers of
    // the folder rely on this instead of a separate marker.
    const std::string done = work + "/" + chunk_name(*k), part = done + ".part";
    const FrameRange range = r.range(*k);
    // A requeued task whose chunk is complete ends with 0, which still satisfies the assembly's
    // afterok.
    if (fs::is_directory(done)) {
        std::printf("%s was done already\n", chunk_label(r, *k).c_str());
        return 0;
    }
    // What a killed run left is not trusted: the chunk starts over.
    fs::remove_all(part);
    fs::create_directory(part);
    std::printf("%s on %s\n", chunk_label(r, *k).c_str(), host_name().c_str());
    // Standard output to a log file is buffered, so without the flush a killed task would leave no
    // trace of its chunk and node.
    std::fflush(stdout);

    Options o = render_options(r.args, argv0);
    prepare_job_options(o);
    // The pattern must match frame_file(), and the folder's own percent signs are doubled so that
    // they are not read as the frame number.
    o.output = escaped_percents(part) + (r.float_frames ? "/%08d.exr" : "/%08d.png");
    o.frames = range;
    // Sound is left to the assembly, which works on OUT with the options as the user gave them.
    o.no_audio = true;
    o.no_overwrite = false;
    // This and the resets below drop choices meant for OUT's format, which need not suit the
    // chunk's PNG or EXR files.
    o.codec.clear();
    // Float frames with alpha and float samples, whatever OUT is to get: the assembly decides that.
    o.pix_fmt = r.float_frames ? "gbrapf32le" : "";
    o.format.clear();
    o.crf.reset();
    o.quality.reset();
    o.png_level.reset();
    remove_temporaries_on_signals();
    const RenderPlan plan(o);
    host::Effect fx = load(o);
    apply_settings(fx, o, 0);
    run_render(fx, [&] { return load(o); }, o, plan);
    // Confirms that each frame reached the disk before the chunk is declared done, naming the
    // first one absent.
    if (const auto missing = first_missing_frame(part, range, r.float_frames))
        throw Failure(chunk_label(r, *k) + ": " + printable(o.input) + " gave no frame " + std::to_string(*missing));
    // A rename within one folder happens in a single step, so the finished name does not appear on
    // a half-filled chunk.
    if (::rename(part.c_str(), done.c_str()) != 0)
        throw Failure("cannot rename " + printable(part) + ": " + std::strerror(errno));
    std::printf("%s done\n", chunk_label(r, *k).c_str());
    return 0;
}

int assemble(const std::vector<std::string> &args, const char *argv0, const PluginLoader &load) {
    if (args.size() != 3) throw UsageError("farm assemble WORK TOKEN (run by the job farm submit sends)");
    const std::string &work = args[1];
    const Record r = task_record(work, args[2]);
    if (::chdir(r.cwd.c_str()) != 0)
        throw Failure("cannot enter " + printable(r.cwd) + " on " + host_name() + ": " + std::strerror(errno));
    // All chunks are checked before rendering starts, so a gap stops the job before work on OUT
    // begins.
    for (int64_t k = 0; k < r.chunks(); ++k) {
        const std::string folder = work + "/" + chunk_name(k);
        if (!fs::is_directory(folder))
            throw Failure("cannot assemble: " + chunk_label(r, k) + " is missing" +
                          (fs::exists(folder + ".part") ? " (only an unfinished part of it is there)" : ""));
        if (const auto missing = first_missing_frame(folder, r.range(k), r.float_frames))
            throw Failure("cannot assemble: " + chunk_label(r, k) + " is short: frame " + std::to_string(*missing) +
                          " is missing");
    }
    // Unlike task(), this keeps the output options as submitted: codec, pixel format, audio and
    // --no-overwrite apply to OUT here.
    Options o = render_options(r.args, argv0);
    prepare_job_options(o);
    remove_temporaries_on_signals();
    const RenderPlan plan(o);
    host::Effect fx = load(o);
    // Passed to run_render as the source of finished pictures: for a given frame it finds the
    // stored file, checks it and copies it into dst.
    const RenderedFrames rendered = [&](int64_t frame, host::World &dst) {
        if (frame < r.first || frame > r.last)
            throw Failure("frame " + std::to_string(frame) + " is in no chunk of this farm render (frames " +
                          std::to_string(r.first) + "-" + std::to_string(r.last) + ")");
        // The inverse of Record::range: with first 10 and chunk 10, frame 34 gives (34 - 10) / 10
        // = 2, so the file is chunk-000002/00000034.png.
        const std::string path = work + "/" + chunk_name((frame - r.first) / r.chunk) + "/" + frame_file(frame, r.float_frames);
        MediaReader reader(path, o.max_pixels);
        const AVFrame *f = reader.next();
        if (f == nullptr) throw Failure(printable(path) + ": holds no picture");
        // The stored picture must have dst's exact size; a mismatch, as when IN was replaced after
        // the submit, stops the assembly.
        if (f->width != dst.width() || f->height != dst.height())
            throw Failure(printable(path) + " is " + std::to_string(f->width) + " x " + std::to_string(f->height) +
                          " pixels, the input's frame " + std::to_string(dst.width()) + " x " + std::to_string(dst.height()));
        FrameConverter converter;
        converter.fill_world(*f, dst);
    };
    run_render(fx, [&] { return load(o); }, o, plan, rendered);
    // Reached once run_render has returned. If it throws, the chunks and logs stay, and status can
    // still point to them.
    fs::remove_all(work);
    std::printf("%s written from %lld chunks\n", printable(o.output).c_str(), static_cast<long long>(r.chunks()));
    return 0;
}

Record submitted_record(const std::vector<std::string> &args, const char *command) {
    if (args.size() != 2) throw UsageError(std::string("farm ") + command + " needs OUT, as given to farm submit");
    // Built from OUT as typed, so a relative OUT must be given from a directory where it names the
    // same place as at submit.
    const std::string work = farm_work_folder(args[1]);
    const auto r = load_record(work);
    if (!r) throw Failure("no farm render of " + printable(args[1]) + " is under way (no " + printable(work) + ")");
    return *r;
}

int status(const std::vector<std::string> &args) {
    const Record r = submitted_record(args, "status");
    const std::string work = farm_work_folder(args[1]);
    int64_t done = 0;
    // Counts finished folders alone; a chunk still in its .part folder is not included.
    for (int64_t k = 0; k < r.chunks(); ++k) done += fs::is_directory(work + "/" + chunk_name(k)) ? 1 : 0;
    std::printf("%s: frames %lld-%lld in %lld chunks of %lld, %lld done\n", printable(args[1]).c_str(),
                static_cast<long long>(r.first), static_cast<long long>(r.last), static_cast<long long>(r.chunks()),
                static_cast<long long>(r.chunk), static_cast<long long>(done));
    const auto jobs = queued_jobs(r);
    for (const QueuedJob &j : jobs) {
        // Array tasks have ids such as 120_3, so a plain match singles out the assembly.
        const bool assembly = j.id == r.assembly_job;
        std::printf("  %-14s %-10s %s%s\n", j.id.c_str(), j.state.c_str(), assembly ? "assembly" : "chunk",
                    j.reason == "None" ? "" : (" (" + j.reason + ")").c_str());
    }
    if (!any_running(jobs)) {
        // Nothing runs and the folder is still here: say where the reason is.
        const char *log = done == r.chunks() ? "assemble.log" : "chunk-*.log";
        std::printf("no job of it runs: it failed or was stopped; see %s/logs/%s\n", printable(work).c_str(), log);
    }
    return 0;
}

int cancel(const std::vector<std::string> &args) {
    const Record r = submitted_record(args, "cancel");
    const std::string work = farm_work_folder(args[1]);
    std::vector<std::string> scancel{"scancel", r.array_job};
    if (!r.assembly_job.empty()) scancel.push_back(r.assembly_job);
    // A record without an array id means nothing was sent that scancel could stop, and an empty id
    // must not be passed to it.
    if (!r.array_job.empty()) {
        const Ran ran = run_program(scancel);
        // Jobs Slurm no longer knows have ended already, which is as good as cancelled.
        if (ran.status != 0 && ran.output.find("Invalid job id") == std::string::npos)
            throw Failure("scancel failed: " + first_line(ran.output));
    }
    // The chunks go only once no job can write into them; Slurm waits KillWait before a SIGKILL.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // scancel returns before the jobs are gone, so squeue is polled every 200 ms for up to five
    // minutes. On timeout the folder stays, and cancel can be run again.
    while (any_running(queued_jobs(r))) {
        if (std::chrono::steady_clock::now() > deadline)
            throw Failure("the jobs of " + printable(args[1]) + " are still ending; run farm cancel again later");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    fs::remove_all(work);
    std::printf("cancelled jobs %s and %s; removed %s\n", r.array_job.c_str(), r.assembly_job.c_str(),
                printable(work).c_str());
    return 0;
}

}  // namespace

// out/shot.mov gives out/.splintra-farm-shot.mov, and f%04d.png gives .splintra-farm-f#04d.png.
// The result is relative if OUT is.
std::string farm_work_folder(const std::string &output) {
    const std::size_t slash = output.find_last_of('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // The reader takes a '%' in a picture's path for a frame number: a numbered OUT's folder gets '#' there.
    std::string name = output.substr(name_at);
    std::replace(name.begin(), name.end(), '%', '#');
    // The directory part is kept as typed, including any percent sign, because it has to name the
    // real folder OUT lies in.
    return output.substr(0, name_at) + kWorkPrefix + name;
}

namespace {

int farm_command(const std::vector<std::string> &args, const char *argv0, const PluginLoader &load) {
    // An empty list is treated like a request for help, so args[0] is not read when there is none.
    const std::string what = args.empty() ? "" : args[0];
    if (what.empty() || what == "--help" || what == "-h" || what == "help") {
        std::fputs(kFarmHelp, stdout);
        return 0;
    }
    if (what == "submit") return submit(args, argv0, load);
    if (what == "status") return status(args);
    if (what == "cancel") return cancel(args);
    // Run on the nodes by the jobs submit sends.
    if (what == "task") return task(args, argv0, load);
    if (what == "assemble") return assemble(args, argv0, load);
    throw UsageError("unknown farm command " + host::quoted(what) + "; they are submit, status and cancel");
}

}  // namespace

// Many std::filesystem calls here use the throwing form. Their exceptions are turned into Failure
// in this one place, with the reason and the path, so callers need not know that type.
int run_farm(const std::vector<std::string> &args, const char *argv0, const PluginLoader &load) {
    try {
        return farm_command(args, argv0, load);
    } catch (const fs::filesystem_error &e) {
        throw Failure(e.code().message() + ": " + printable(e.path1().string()));
    }
}

}  // namespace splintra::cli
