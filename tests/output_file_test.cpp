// Where the command line's pictures go: what each kind of OUT becomes, a
// sequence that would overwrite its own inputs, a signal in the middle of a
// write, and refusals that must come before any work and stay one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/media_files.h"
#include "host/printable.h"
#include "tests/cli_support.h"

namespace {

using splintra::cli::read_image;
using splintra::cli::write_image;
using namespace splintra::testing;

// lstat describes a link itself and not its target, which the symbolic link cases depend on. On
// failure the expectation is recorded and a zeroed struct comes back, so the caller's own checks
// still run.
struct stat status_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// rfind with position 0 can match only at the start, so this is a prefix test that never searches
// the rest of the file.
bool is_png(const std::string &bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// The signature is tested first, so read_image is not tried on bytes that are no PNG. The width
// then tells the rendered picture from others.
bool holds_the_picture(const std::string &path, int32_t width = 8) {
    return is_png(read_file(path)) && read_image(path).width == width;
}

// The mask can be read only by setting it, so it is set to 0 and put back at once. A mask of 022
// gives 0644. The mask belongs to the whole process, so no other thread should create files in
// between.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The temporary file's name starts with a dot, so a hidden entry after a run is a leftover.
std::vector<std::string> hidden_entries(const ScratchFolder &dir) {
    std::vector<std::string> hidden;
    for (const std::string &name : dir.entries())
        if (name[0] == '.') hidden.push_back(name);
    return hidden;
}

TEST(CliOutput, EachKindOfOutBecomesWhatItShould) {
    // `before` runs once in.png exists, so it may link to it. `check` sees the folder as the run
    // left it, together with the run's status and output.
    struct Case {
        const char *what;
        std::string out;  // in the scratch folder, or "-"
        std::function<void(const ScratchFolder &)> before;
        int status;
        std::function<void(const ScratchFolder &, const CliRun &)> check;
    };
    // Carries the read end of the FIFO from that case's `before` to its `check`, which closes it;
    // both lambdas capture it by reference.
    int fifo_reader = -1;
    const Case cases[] = {
        {"a missing file is made with the permissions of any new file", "new.png", [](const ScratchFolder &) {}, 0,
         [](const ScratchFolder &dir, const CliRun &) {
             EXPECT_TRUE(S_ISREG(status_of(dir / "new.png").st_mode));
             // 07777 drops the file type bits and keeps the permission, set-id and sticky bits. A
             // temporary file made with mode 0600 and renamed into place unchanged would fail
             // here.
             EXPECT_EQ(status_of(dir / "new.png").st_mode & 07777, new_file_mode());
             EXPECT_TRUE(holds_the_picture(dir / "new.png"));
         }},
        {"an existing file keeps its permission bits, and its owner where allowed", "private.png",
         [](const ScratchFolder &dir) {
             write_file(dir / "private.png", "old");
             ::chmod((dir / "private.png").c_str(), 0600);
             // Giving a file to another owner needs root, so ownership is set and checked only
             // then. The two ids differ, so a swapped user and group would show.
             if (::geteuid() == 0) {
                 EXPECT_EQ(::chown((dir / "private.png").c_str(), 4321, 4322), 0);
             }
         },
         0,
         [](const ScratchFolder &dir, const CliRun &) {
             const struct stat st = status_of(dir / "private.png");
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             if (::geteuid() == 0) {
                 EXPECT_EQ(st.st_uid, 4321u);
                 EXPECT_EQ(st.st_gid, 4322u);
             }
             EXPECT_TRUE(holds_the_picture(dir / "private.png"));
         }},
        {"a file with another hard link stays shared by both names", "b.png",
         [](const ScratchFolder &dir) {
             write_file(dir / "a.png", "old");
             // A fatal assertion inside a lambda leaves only the lambda, so the run still goes
             // ahead after a failed setup.
             ASSERT_EQ(::link((dir / "a.png").c_str(), (dir / "b.png").c_str()), 0);
         },
         0,
         [](const ScratchFolder &dir, const CliRun &) {
             // A rename over b.png would give it a new inode and leave the old bytes under a.png.
             // One shared inode with two links shows that the picture was written into the
             // existing file.
             EXPECT_EQ(status_of(dir / "a.png").st_ino, status_of(dir / "b.png").st_ino);
             EXPECT_EQ(status_of(dir / "a.png").st_nlink, 2u);
             EXPECT_TRUE(holds_the_picture(dir / "a.png"));
         }},
        {"a symbolic link is followed to its file in another folder, and stays a link", "link.png",
         [](const ScratchFolder &dir) {
             std::filesystem::create_directory(dir / "sub");
             write_file(dir / "sub/target.png", "old");
             // A relative target is resolved from the link's own folder, not from the current
             // directory.
             std::filesystem::create_symlink("sub/target.png", dir / "link.png");
         },
         0,
         [](const ScratchFolder &dir, const CliRun &) {
             EXPECT_TRUE(S_ISLNK(status_of(dir / "link.png").st_mode));
             EXPECT_TRUE(holds_the_picture(dir / "sub/target.png"));
             // Together with the count below, this shows that the target is the only entry in its
             // folder, so no temporary file was left beside it.
             EXPECT_EQ(std::filesystem::directory_iterator(dir / "sub")->path().filename(), "target.png");
             EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), {}), 1);
         }},
        {"a link to a character device writes into the device", "null.png",
         [](const ScratchFolder &dir) { std::filesystem::create_symlink("/dev/null", dir / "null.png"); }, 0,
         [](const ScratchFolder &dir, const CliRun &) {
             EXPECT_TRUE(S_ISLNK(status_of(dir / "null.png").st_mode));
             // A run as root that renamed a file over the link's target would replace the
             // machine's /dev/null with a regular file.
             EXPECT_TRUE(S_ISCHR(status_of("/dev/null").st_mode));
         }},
        {"a FIFO gets the picture and stays a FIFO", "pipe.png",
         [&](const ScratchFolder &dir) {
             // O_NONBLOCK below lets the read end open while there is no writer yet; a blocking
             // open would wait here for ever, since the run starts only later.
             ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
             // Open before the run, so the writer finds a reader; the small picture fits the pipe's buffer.
             fifo_reader = ::open((dir / "pipe.png").c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(fifo_reader, 0);
         },
         0,
         [&](const ScratchFolder &dir, const CliRun &) {
             EXPECT_TRUE(S_ISFIFO(status_of(dir / "pipe.png").st_mode));
             // The run has ended by now, so the picture is waiting in the pipe. 1 << 16 is 65536
             // bytes, the usual capacity of a Linux pipe, so one read can take all of it.
             std::string bytes(1 << 16, '\0');
             const ssize_t got = ::read(fifo_reader, bytes.data(), bytes.size());
             ::close(fifo_reader);
             // A failed read gives -1, which as an unsigned size would be enormous. Clamped to 0
             // it leaves an empty string, and the PNG check fails in an orderly way.
             bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
             EXPECT_TRUE(is_png(bytes));
             write_file(dir / "from_pipe.png", bytes);
             EXPECT_TRUE(holds_the_picture(dir / "from_pipe.png"));
         }},
        {"\"-\" is standard output", "-", [](const ScratchFolder &) {}, 0,
         [](const ScratchFolder &dir, const CliRun &run) {
             write_file(dir / "from_stdout.png", run.out);
             EXPECT_TRUE(holds_the_picture(dir / "from_stdout.png"));
         }},
        {"a name as long as the file system takes", std::string(251, 'n') + ".png", [](const ScratchFolder &) {}, 0,
         [](const ScratchFolder &dir, const CliRun &) {
             // 251 letters and ".png" make 255 bytes, the usual limit for one name. A temporary
             // name that kept all of them and added to them would not fit, yet the write has to
             // succeed.
             EXPECT_TRUE(holds_the_picture(dir / (std::string(251, 'n') + ".png")));
         }},
        {"a link to a missing file is refused and left alone", "dangling.png",
         [](const ScratchFolder &dir) { std::filesystem::create_symlink("missing.png", dir / "dangling.png"); }, 1,
         [](const ScratchFolder &dir, const CliRun &run) {
             EXPECT_NE(run.err.find("dangling.png: it is a symbolic link to a missing file"), std::string::npos)
                 << run.err;
             EXPECT_TRUE(S_ISLNK(status_of(dir / "dangling.png").st_mode));
             // Opening the link with permission to create would have made missing.png, so its
             // absence shows that the refusal came first.
             EXPECT_FALSE(std::filesystem::exists(dir / "missing.png"));
         }},
        {"OUT that is IN is refused before anything is read", "in.png", [](const ScratchFolder &) {}, 1,
         [](const ScratchFolder &dir, const CliRun &run) {
             EXPECT_EQ(run.err, "splintra: cannot write " + dir / "in.png" + ": it is the input file\n");
         }},
        {"OUT that is IN under another name is refused too", "alias.png",
         [](const ScratchFolder &dir) { ASSERT_EQ(::link((dir / "in.png").c_str(), (dir / "alias.png").c_str()), 0); },
         1,
         [](const ScratchFolder &dir, const CliRun &run) {
             // The two paths differ as text and share one inode, so the input has to be recognised
             // by file identity and not by name.
             EXPECT_EQ(run.err, "splintra: cannot write " + dir / "alias.png" + ": it is the input file\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        write_image(dir / "in.png", busy_image(8, 8, 8));
        // The input is compared byte for byte after each case, refused or not.
        const std::string input = read_file(dir / "in.png");
        c.before(dir);
        // "-" is passed bare, because joined to the folder it would name an ordinary file.
        const CliRun run = run_cli(dir, {"render", dir / "in.png", c.out == "-" ? "-" : dir / c.out}, 60);
        EXPECT_EQ(run.status, c.status) << run.err;
        c.check(dir, run);
        EXPECT_EQ(read_file(dir / "in.png"), input);
        EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
    }
}

// A 4 MB file system holding a 1 MB old output and room for the new 2.6 MB
// one beside it, but not for both and the new one again.
TEST(CliOutput, AFullDiskLeavesTheOldFileAsItWas) {
    // The link count decides how the output is written. With one name the new file sits beside the
    // old until the rename: 1 + 2.6 = 3.6 MB, which fits. With two names the old file itself has
    // to grow while the finished copy is still there: 2.6 + 2.6 = 5.2 MB, which does not.
    const struct {
        const char *what;
        bool second_link;
        int status;
    } cases[] = {
        {"a file of one name is replaced by a rename, which needs no more room", false, 0},
        {"a file with another hard link is refused before a byte of it changes", true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        std::filesystem::create_directory(dir / "small");
        if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "mounting a small file system needs root: " << std::strerror(errno);
        // Declared after `dir`, so it is destroyed first and the file system is detached before
        // the scratch folder goes. This also holds when an assertion leaves the test early.
        // MNT_DETACH works even while something still uses the mount.
        const struct Unmount {
            std::string path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount{dir / "small"};
        write_image(dir / "in.png", busy_image(800, 800, 8));  // noise: 2.6 MB however compressed
        // The old content is no PNG, so it cannot pass for the new picture.
        const std::string old(1 << 20, 'o');
        write_file(dir / "small/out.png", old);
        if (c.second_link) {
            ASSERT_EQ(::link((dir / "small/out.png").c_str(), (dir / "small/other.png").c_str()), 0);
        }
        const CliRun run = run_cli(dir, {"render", dir / "in.png", dir / "small/out.png"}, 60);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.second_link) {
            EXPECT_EQ(run.err, "splintra: cannot write " + dir / "small/out.png" + ": No space left on device\n");
            // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of text.
            EXPECT_TRUE(read_file(dir / "small/out.png") == old) << "out.png changed";
            EXPECT_TRUE(read_file(dir / "small/other.png") == old) << "other.png changed";
        } else {
            EXPECT_TRUE(holds_the_picture(dir / "small/out.png", 800));
        }
        // Counts what is left on the small disk: both links or the single file, and no temporary
        // file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "small"), {}), c.second_link ? 2 : 1);
    }
}

// The clash has to be found before frame 1 is rendered: once an output has replaced a later
// frame's input, that input is lost. Where several frames clash, as 1 and 2 do through the linked
// folder, the message names the first.
TEST(CliOutput, ASequenceNeverOverwritesItsOwnInputs) {
    struct Case {
        const char *what;
        std::vector<std::string> files, folders;  // made beforehand; folders as "name" or "link->target"
        std::string in, out, frames;
        std::string message;  // after "cannot write " and the scratch folder
    };
    // In the first case f_1%d.png turns frame 1 into f_11.png, which frame 11 has yet to read. In
    // the folder case d_2 links to the scratch folder itself, so d_2/still.png is still.png. In
    // the padded case p_08.png and p_09.png are new names, but from 10 on the padding adds nothing
    // and p_10.png is its own input.
    const Case cases[] = {
        {"frame 1's output is frame 11's input",
         {"f_1.png", "f_2.png", "f_3.png", "f_4.png", "f_5.png", "f_6.png", "f_7.png", "f_8.png", "f_9.png",
          "f_10.png", "f_11.png"},
         {},
         "f_%d.png",
         "f_1%d.png",
         "1-11",
         "/f_11.png: the output of frame 1 is the input of frame 11"},
        // Made last first, so the files' identities do not run in frame order.
        {"the same files through a linked folder",
         {"shots/s_2.png", "shots/s_1.png"},
         {"shots", "alias->shots"},
         "shots/s_%d.png",
         "alias/s_%d.png",
         "1-2",
         "/alias/s_1.png: the output of frame 1 is the input of frame 1"},
        {"a still among the outputs", {"o_2.png"}, {}, "o_2.png", "o_%d.png", "1-3",
         "/o_2.png: the output of frame 2 is the input file"},
        {"outputs numbered in a folder's name",
         {"still.png"},
         {"d_1", "d_2->."},
         "still.png",
         "d_%d/still.png",
         "1-2",
         "/d_2/still.png: the output of frame 2 is the input file"},
        {"padded outputs over unpadded inputs", {"p_8.png", "p_9.png", "p_10.png"}, {}, "p_%d.png", "p_%02d.png",
         "8-10", "/p_10.png: the output of frame 10 is the input of frame 10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        // Folders come before files, since some of the files are written inside them.
        for (const std::string &f : c.folders) {
            // "alias->shots" has its arrow at 5: the first five characters name the link, and the
            // text from 7 on is its target.
            const std::size_t arrow = f.find("->");
            if (arrow == std::string::npos)
                std::filesystem::create_directory(dir / f);
            else
                std::filesystem::create_directory_symlink(f.substr(arrow + 2), dir / f.substr(0, arrow));
        }
        std::map<std::string, std::string> before;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            write_image(dir / c.files[i], busy_image(8, 8, 8, static_cast<uint32_t>(i)));
            before[c.files[i]] = read_file(dir / c.files[i]);
        }
        // Listed after the setup, so the later comparison catches any output at all. With the
        // still image, frame 1's o_1.png would harm nothing, yet it must not appear, because the
        // whole run is refused.
        const std::vector<std::string> entries = dir.entries();
        const CliRun run = run_cli(dir, {"render", dir / c.in, dir / c.out, "--frames", c.frames}, 60);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "splintra: cannot write " + dir.path().string() + c.message + "\n");
        EXPECT_EQ(dir.entries(), entries);
        for (const auto &[name, bytes] : before) EXPECT_EQ(read_file(dir / name), bytes) << name;
    }
}

TEST(CliOutput, ATerminatingSignalRemovesTheTemporaryFileSaysWhyAndExitsWith128PlusIt) {
    ScratchFolder dir;
    // Big and noisy enough that encoding it takes a good part of a second.
    write_image(dir / "in.png", busy_image(1200, 1000, 16));
    const std::pair<int, const char *> signals[] = {{SIGINT, "interrupted"}, {SIGTERM, "terminated"}, {SIGHUP, "hung up"}};
    for (const auto &[sig, why] : signals) {
        SCOPED_TRACE(sig);
        // A busy machine may let a run finish before the temporary file is
        // seen; such a run shows nothing, so it is tried again.
        std::optional<CliProcess> cli;
        bool writing = false;
        for (int attempt = 0; attempt < 5 && !writing; ++attempt) {
            // Written again for each attempt, because a run that finished too early has already
            // replaced it.
            write_file(dir / "out.png", "previous picture");
            cli.emplace(dir, std::vector<std::string>{"render", dir / "in.png", dir / "out.png"});
            while (!writing && cli->running()) {
                // The temporary file is called .out.png. plus a suffix; seeing that prefix means
                // the write has begun and a signal will land in the middle of it.
                for (const std::string &name : dir.entries()) writing |= name.rfind(".out.png.", 0) == 0;
                if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Waits for the finished process before the next attempt puts a new one in its place.
            if (!writing) cli->finish();
        }
        ASSERT_TRUE(writing) << "the temporary file never appeared";
        ASSERT_EQ(::kill(cli->pid(), sig), 0);
        const CliRun run = cli->finish(60);
        // This follows the shell's convention: 130 for SIGINT (2), 143 for SIGTERM (15) and 129
        // for SIGHUP (1).
        EXPECT_EQ(run.status, 128 + sig);
        EXPECT_EQ(run.err, std::string("splintra: ") + why + "\n");
        // A signal that comes while the file is put in place waits for it to be whole.
        const std::string out = read_file(dir / "out.png");
        // The old text and the whole new picture are both allowed, depending on when the signal
        // lands; a partly written file is not.
        EXPECT_TRUE(out == "previous picture" || holds_the_picture(dir / "out.png", 1200)) << out.substr(0, 40);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
    }
}

TEST(CliRefusals, ComeBeforeTheWorkAndStayOneShortLine) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(8, 8, 8));
    const std::string in = dir / "in.png", out = dir / "out.png";
    const std::vector<std::string> inputs = dir.entries();
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // 1 when a file or the plug-in fails, 2 when the command line itself is wrong.
        int status;
        std::string message;  // part of the one line on stderr
    };
    // The plug-in used in the first three cases refuses to render, so a name check made too late
    // would report that refusal instead. 252 letters and ".png" make 256 bytes, one too many. With
    // 250 letters frame 9 just fits at 255 and frame 10 does not at 256, so the range's longest
    // name must be checked before frame 9 is rendered.
    const Case cases[] = {
        {"a range of two billion frames costs nothing up front",
         {"render", in, dir / "o_%d.png", "--frames", "1-2000000000", "--plugin", SPLINTRA_REFUSES_RENDER_PATH}, 1,
         "the plug-in refused to render " + in},
        {"a name too long for the file system is refused before the render",
         {"render", in, dir / (std::string(252, 'n') + ".png"), "--plugin", SPLINTRA_REFUSES_RENDER_PATH}, 1,
         "the name is longer than the 255 bytes"},
        {"the longest frame name of a sequence is checked before the render",
         {"render", in, dir / (std::string(250, 'n') + "%d.png"), "--frames", "9-10", "--plugin",
          SPLINTRA_REFUSES_RENDER_PATH},
         1, "n10.png: the name is longer than the 255 bytes"},
        {"a newline in a name is shown escaped", {"render", dir / "two\nlines.png", out}, 1,
         "cannot read " + dir / "two\\nlines.png" + ": No such file or directory"},
        {"other control characters too", {"render", in, out, "--depth", "1\r6\x1b"}, 2,
         "--depth \"1\\r6\\x1b\": expected 8 or 16"},
        {"a huge unknown control name is shortened", {"render", in, out, "--set", std::string(131000, 'x') + "=1"}, 2,
         "--set: unknown parameter \"" + std::string(64, 'x') + "..." + std::string(128, 'x') + "\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun run = run_cli(dir, c.args, 60);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err.substr(0, 500);
        // The first newline must also be the last character. With empty output both sides would
        // wrap to the same huge value, so this relies on the message check above to rule that out.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err.substr(0, 500);
        EXPECT_LT(run.err.size(), 600u);
        EXPECT_EQ(dir.entries(), inputs);
    }
}

// Names of up to 200 bytes are shown whole. A longer one keeps at most 64 bytes from the front and
// 128 from the end, with dots between.
TEST(PrintableNames, EscapeControlsAndShortenBetweenCharacters) {
    std::string accents = "x";
    for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";  // 301 bytes, each character two
    // After the one-byte "x" the two-byte characters start at odd offsets. A cut after 64 bytes
    // would split the one at 63, so the head stops at 63. The tail starts at 301 - 128 = 173,
    // which is odd, so it keeps all its 128 bytes.
    const std::string head = accents.substr(0, 63), tail = accents.substr(accents.size() - 128);
    // In the case with 100 and 101 letters, 201 bytes is just over the limit, and the last 128 are
    // 27 "a" and 101 "b". The zero byte is added separately because it would end a plain literal.
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain name.png", "plain name.png"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {std::string("\x01\x7f\x1b", 3) + std::string(1, '\0'), "\\x01\\x7f\\x1b\\x00"},
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(100, 'a') + std::string(101, 'b'), std::string(64, 'a') + "..." + std::string(27, 'a') + std::string(101, 'b')},
        {accents, head + "..." + tail},
    };
    for (const auto &c : cases) EXPECT_EQ(splintra::host::printable(c.name), c.shown);
}

}  // namespace
