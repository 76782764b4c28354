// The frei0r filter inside the real hosts: ffmpeg, melt and gst-launch-1.0
// each render generated clips through splintra.so, with the arguments
// 'splintra frei0r-args' prints, and every frame must equal the headless
// host's render of the same frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <filesystem>

#include "cli/frei0r_args.h"
#include "cli/media_files.h"
#include "cli/presets.h"
#include "cli/settings.h"
#include "cli_support.h"
#include "frei0r_support.h"

namespace splintra::testing {
namespace {

// Both the clip writer and the frame comparison use this count. The key positions in the keyed
// test lie within frames 0 to 5, so raising a key past 5 would leave it untested.
constexpr int kFrames = 6;

// The rate stays text, either whole such as "25" or a fraction such as "30000/1001", because the
// hosts' arguments and the parser take it in that form.
struct Clip {
    int32_t width, height;
    std::string fps;  // as --fps takes it
};

struct Case {
    const char *label;
    std::vector<cli::Setting> settings;
};

// The automatic seed case makes the result depend on the frame number, so a host whose frame time
// is passed on wrongly fails here even if fixed settings render correctly.
std::vector<Case> cases() {
    return {{"defaults", {}}, {"every feature", every_feature()}, {"Auto (frame)", {{"Seed Mode", "Auto (frame)"}}}};
}

// The last argument differs for each frame, 100 for frame 0 and 105 for frame 5, and the same call
// gives both the host's input and the reference's. A dropped, repeated or swapped frame thus shows
// as a mismatch.
std::vector<uint8_t> clip_frame(const Clip &clip, int n) {
    return busy_rgba(clip.width, clip.height, 100 + static_cast<uint32_t>(n));
}

// Runs a program found on PATH with FREI0R_PATH pointing at the built filter;
// its output goes to files in the scratch folder, returned on failure.
std::string run_host(const ScratchFolder &scratch, const std::vector<std::string> &args,
                     const std::vector<std::string> &extra_env = {}) {
    const std::string out_path = scratch / ".host_stdout", err_path = scratch / ".host_stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input, a host that tries to read from the terminal gets end of file
    // instead of blocking the test run.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The filter's folder is set first, and the inherited FREI0R_PATH is left out of the copy
    // below so that the name does not appear twice with different values.
    std::vector<std::string> env{"FREI0R_PATH=" + std::filesystem::path(SPLINTRA_FREI0R_PATH).parent_path().string()};
    for (char **e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("FREI0R_PATH=") && !std::string_view(*e).starts_with("ASAN_OPTIONS="))
            env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
#ifdef SPLINTRA_HOST_PRELOAD
    // The hosts' own leaks at exit are not ours to report.
    env.insert(env.end(), {"LD_PRELOAD=" SPLINTRA_HOST_PRELOAD, "ASAN_OPTIONS=detect_leaks=0"});
#endif
    // The spawn call wants pointers to writable characters, so the arguments are copied. The
    // pointer lists refer into these strings, so both lists of strings must be complete before
    // this point and stay unchanged until the spawn returns.
    std::vector<std::string> words = args;
    std::vector<char *> argv, envp;
    for (std::string &w : words) argv.push_back(w.data());
    for (std::string &e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    // The start value does not read as a normal exit, so if the wait fails the run is reported as
    // failed.
    int wstatus = -1;
    // The arguments go straight to the program without a shell, so spaces, "!" and "|" need no
    // quoting. The call returns an error number, not -1, when it cannot start the program.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return args[0] + ": cannot start";
    ::waitpid(pid, &wstatus, 0);
    // An empty string means success, which is what the callers compare with. A host ended by a
    // signal counts as failed, as does a nonzero exit status.
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return {};
    return args[0] + " failed: " + read_file(err_path);
}

// Turns "25" into "25/1" and leaves "30000/1001" alone, so callers can rely on a slash being
// there.
std::string ratio(const std::string &fps) { return fps.find('/') == std::string::npos ? fps + "/1" : fps; }

// The frames a host wrote, each compared with the headless render of the
// settings (and presets) of o as they stand at that frame.
void expect_frames(const std::string &path, const Clip &clip, const cli::Options &o) {
    const std::string bytes = read_file(path);
    // Four bytes per pixel without row padding: a 64x36 frame takes 9216 bytes, and six frames
    // take 55296. The size must match before the slices below are cut, or they could run past the
    // end of the data.
    const std::size_t frame_bytes = static_cast<std::size_t>(clip.width) * static_cast<std::size_t>(clip.height) * 4;
    ASSERT_EQ(bytes.size(), frame_bytes * kFrames);
    auto fx = effect_with({});
    for (int n = 0; n < kFrames; ++n) {
        // One effect serves all frames, and the options are applied again for each frame number.
        // That is how keyed values move on in the reference, while plain settings stay the same.
        cli::apply_settings(*fx, o, n);
        const std::vector<uint8_t> got(bytes.begin() + static_cast<std::ptrdiff_t>(frame_bytes * n),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(frame_bytes * (n + 1)));
        // The vectors are compared inside a boolean check, so a failure reports the frame number
        // rather than the bytes.
        EXPECT_TRUE(got == reference_render(*fx, clip_frame(clip, n), clip.width, clip.height, n, clip.fps))
            << "frame " << n;
    }
}

void expect_frames(const std::string &path, const Clip &clip, const Case &c) {
    // With no presets and only the case's settings, this forwards to the overload above, so fixed
    // and keyed tests share one comparison.
    cli::Options o;
    o.settings = c.settings;
    expect_frames(path, clip, o);
}

// The clip as raw RGBA frames, as ffmpeg and GStreamer read it.
std::string write_raw_clip(const ScratchFolder &scratch, const Clip &clip) {
    // The frames are joined without any header, so each host has to be told the size, pixel format
    // and rate on its command line.
    std::string bytes;
    for (int n = 0; n < kFrames; ++n) {
        const auto f = clip_frame(clip, n);
        bytes.append(f.begin(), f.end());
    }
    const std::string path = scratch / "clip.rgba";
    write_file(path, bytes);
    return path;
}

std::string size_text(const Clip &clip) { return std::to_string(clip.width) + "x" + std::to_string(clip.height); }

// ffmpeg pads the rows of a frei0r filter's frames to 64 bytes, so its clips
// are a multiple of 16 pixels wide.
TEST(Frei0rHosts, FfmpegRendersEveryFrameAsTheHeadlessHost) {
    ScratchFolder scratch;
    // At four bytes per pixel these widths make rows of 256 and 192 bytes, both multiples of 64,
    // so no padding is added.
    for (const Clip &clip : {Clip{64, 36, "25"}, Clip{48, 27, "30000/1001"}}) {
        const std::string in = write_raw_clip(scratch, clip);
        for (const Case &c : cases()) {
            SCOPED_TRACE(size_text(clip) + " at " + clip.fps + ", " + c.label);
            // This effect renders nothing; it holds the case's settings so that they can be
            // written out as the host's arguments.
            auto fx = effect_with(c.settings);
            const std::string params = cli::ffmpeg_filter_params(*fx, cli::parse_frame_rate(clip.fps));
            const std::string out = scratch / "out.rgba";
            // The output path is reused for each case. Stopping at a failed run keeps an earlier
            // case's file from being compared as if it were this one's.
            ASSERT_EQ(run_host(scratch, {"ffmpeg", "-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt", "rgba",
                                         "-s", size_text(clip), "-framerate", clip.fps, "-i", in, "-vf",
                                         "frei0r=filter_name=splintra:filter_params=" + params, "-f", "rawvideo",
                                         "-pix_fmt", "rgba", "-y", out}),
                      "");
            expect_frames(out, clip, c);
        }
    }
}

// melt reads the clip through a lossless codec, in a profile of the clip's
// own size and rate; returns the clip's and the profile's paths.
std::pair<std::string, std::string> melt_clip(const ScratchFolder &scratch, const Clip &clip) {
    const std::string raw = write_raw_clip(scratch, clip), in = scratch / "clip.mkv";
    const std::string made = run_host(scratch, {"ffmpeg", "-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt",
                                                "rgba", "-s", size_text(clip), "-framerate", clip.fps, "-i", raw,
                                                "-c:v", "ffv1", "-pix_fmt", "rgba", "-y", in});
    // GoogleTest's fatal assertions need a function that returns void, so this one throws, which
    // GoogleTest reports as a failure of the calling test.
    if (!made.empty()) throw std::runtime_error(made);
    // Going through the ratio form guarantees both halves for the profile: "25" gives 25 over 1,
    // and "30000/1001" is split at its slash.
    const std::string fps = ratio(clip.fps), profile = scratch / "profile";
    write_file(profile, "description=clip\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                        "colorspace=709\nframe_rate_num=" + fps.substr(0, fps.find('/')) +
                            "\nframe_rate_den=" + fps.substr(fps.find('/') + 1) + "\nwidth=" +
                            std::to_string(clip.width) + "\nheight=" + std::to_string(clip.height) +
                            "\ndisplay_aspect_num=" + std::to_string(clip.width) +
                            "\ndisplay_aspect_den=" + std::to_string(clip.height) + "\n");
    return {in, profile};
}

// melt's arguments for the filter with these properties, writing raw frames to out.
std::vector<std::string> melt_args(const std::pair<std::string, std::string> &clip,
                                   const std::vector<std::string> &properties, const std::string &out,
                                   const char *real_time = "-1") {
    // The order matters to melt, since name=value words apply to the service named before them.
    // The filter's properties must therefore follow the filter, and the output format words must
    // follow the consumer.
    std::vector<std::string> args{"melt", "-quiet", "-profile", clip.second, clip.first, "-filter", "frei0r.splintra"};
    args.insert(args.end(), properties.begin(), properties.end());
    // A negative real_time makes MLT render without dropping frames, with the magnitude as the
    // number of threads, so all six frames arrive. Audio is turned off so that the file holds
    // nothing but pictures.
    args.insert(args.end(), {"-consumer", "avformat:" + out, "f=rawvideo", "vcodec=rawvideo", "pix_fmt=rgba", "an=1",
                             std::string("real_time=") + real_time});
    return args;
}

TEST(Frei0rHosts, MeltRendersEveryFrameAsTheHeadlessHost) {
    ScratchFolder scratch;
    for (const Clip &clip : {Clip{37, 23, "25"}, Clip{30, 17, "30000/1001"}}) {
        const auto in = melt_clip(scratch, clip);
        for (const Case &c : cases())
            // real_time=-3 renders on three threads, each with an instance of its own, frames out of order.
            for (const char *threads : {"-1", "-3"}) {
                SCOPED_TRACE(size_text(clip) + " at " + clip.fps + ", " + c.label + ", real_time=" + threads);
                // The properties do not depend on the thread count; both runs must give the same
                // frames, so the result may not depend on which instance rendered the frame
                // before.
                auto fx = effect_with(c.settings);
                const std::string out = scratch / "out.rgba";
                const auto properties = cli::melt_properties(*fx, cli::parse_frame_rate(clip.fps));
                ASSERT_EQ(run_host(scratch, melt_args(in, properties, out, threads)), "");
                expect_frames(out, clip, c);
            }
    }
}

// MLT given the properties as Kdenlive and Shotcut store them: every
// parameter at the editor's default, a few changed the way the editor's
// widgets write them, and the frame time each editor sets.
TEST(Frei0rHosts, MeltRendersTheEditorsStoredValuesAsTheHeadlessHost) {
    ScratchFolder scratch;
    const Clip clip{47, 31, "30000/1001"};
    const auto in = melt_clip(scratch, clip);
    // These use the command line's names and units, such as "Noise/Enable" and -7, while the two
    // blocks below write the same state in each editor's own form, such as "Noise Enable" and a
    // scaled number.
    const Case expected{"changed in the editor",
                        {{"Block Size", "7"}, {"Fill Pattern", "Diamond"}, {"Noise/Enable", "on"},
                         {"Chromatic Noise", "30"}, {"RGB Split/Enable", "on"}, {"Red Offset X", "-7"},
                         {"Seed Mode", "Auto (frame)"}}};
    const auto &list = frei0r::param_list();
    // A parameter's position in the list is also its property name in Shotcut's form. An unknown
    // name throws, so a renamed parameter stops the test instead of writing to a wrong index.
    const auto index_of = [&](std::string_view name) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name) return i;
        throw std::runtime_error("no parameter " + std::string(name));
    };

    // Kdenlive: properties by name; a slider shows factor x value + offset.
    {
        const std::string xml = read_file(SPLINTRA_KDENLIVE_XML);
        std::map<std::string, std::map<std::string, std::string>> by_name;
        // The search position is shared with the helper, which moves it past each tag found and
        // sets it to npos when there are no more. That ends the loop and also skips the body.
        for (std::size_t at = 0; at != std::string::npos;)
            if (const auto tag = between(xml, "<parameter ", ">", at); at != std::string::npos) {
                const auto a = attributes(tag);
                by_name[unescaped(a.at("name"))] = a;
            }
        // Undoes the editor's display formula: the stored number is the shown value minus the
        // offset, divided by the factor, with a missing offset taken as 0. The text has six
        // decimals, so the filter has to arrive at the same whole number from a rounded value.
        const auto shown = [&](const std::string &name, double value) {
            const auto &a = by_name.at(name);
            const double offset = a.contains("offset") ? std::stod(a.at("offset")) : 0;
            return std::to_string((value - offset) / std::stod(a.at("factor")));
        };
        std::map<std::string, std::string> stored;
        // Every parameter starts from the default in the XML file, and the lines below replace
        // only what the user is supposed to have changed. A wrong default in that file therefore
        // also makes the frames differ.
        for (const auto &[name, a] : by_name) stored[name] = unescaped(a.at("default"));
        stored["Block Size"] = shown("Block Size", 7);
        stored["Fill Pattern"] = "3";  // a list stores its value: the choice's number
        stored["Noise Enable"] = "1";
        stored["RGB Split Enable"] = "1";
        stored["Chromatic Noise"] = shown("Chromatic Noise", 30);
        stored["Red Offset X"] = shown("Red Offset X", -7);
        stored["Seed Mode"] = "2";
        stored["Frame Time"] = "30000/1001";
        std::vector<std::string> properties;
        for (const auto &[name, value] : stored) properties.push_back(name + "=" + value);
        SCOPED_TRACE("Kdenlive");
        ASSERT_EQ(run_host(scratch, melt_args(in, properties, scratch / "kdenlive.rgba")), "");
        expect_frames(scratch / "kdenlive.rgba", clip, expected);
    }

    // Shotcut: properties by index, defaults as a new filter sets them, the
    // frame time as String(profile.fps) writes the profile's rate.
    {
        const std::string ui = read_file(std::string(SPLINTRA_SHOTCUT_DIR) + "/ui.qml");
        std::map<std::size_t, std::string> stored;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].row() == nullptr) continue;
            // The search starts again at the head of the function for each parameter, so the order
            // of the calls inside it does not matter.
            std::size_t at = ui.find("function setDefaults() {");
            std::string value = between(ui, "filter.set('" + std::to_string(i) + "', ", ");", at);
            // Text defaults are quoted in the script, so 'Diamond' is stored as Diamond; numbers
            // are taken as they stand.
            if (value.starts_with('\'')) value = value.substr(1, value.size() - 2);
            stored[i] = value;
        }
        // Reads the minimum and the span out of the slider's own change handler and applies that
        // formula, so the script's arithmetic is under test and not a copy of it. The minimum must
        // be read first, as the span is searched for from where that read stopped.
        const auto slider = [&](std::string_view name, double value) {
            const std::size_t i = index_of(name);
            std::size_t at = ui.find("onValueChanged: updateFilter('" + std::to_string(i) + "', (value - ");
            const double min = std::stod(between(ui, "(value - ", ")", at)), span = std::stod(between(ui, "/ ", ")", at));
            stored[i] = std::to_string((value - min) / span);
        };
        slider("Block Size", 7);
        slider("Chromatic Noise", 30);
        slider("Red Offset X", -7);
        // Shotcut stores a choice by its text, where the Kdenlive block above stores the number 3
        // for the same pattern. The filter has to accept both.
        stored[index_of("Fill Pattern")] = "Diamond";
        stored[index_of("Noise Enable")] = "1";
        stored[index_of("RGB Split Enable")] = "1";
        stored[index_of("Seed Mode")] = "Auto (frame)";
        char fps[32];
        // Gives the shortest text that reads back as the same double, 29.97002997002997 here. The
        // conversion adds no terminating zero, so the string is built from the returned end
        // pointer.
        stored[frei0r::kFrameTimeIndex] = std::string(fps, std::to_chars(fps, fps + sizeof fps, 30000.0 / 1001).ptr);
        std::vector<std::string> properties;
        for (const auto &[i, value] : stored) properties.push_back(std::to_string(i) + "=" + value);
        SCOPED_TRACE("Shotcut");
        ASSERT_EQ(run_host(scratch, melt_args(in, properties, scratch / "shotcut.rgba")), "");
        expect_frames(scratch / "shotcut.rgba", clip, expected);

        // A preset of the preset row, keys included: it holds every control,
        // the defaults and its own values over them.
        const auto sets_between = [&](std::size_t from, std::size_t to, std::map<std::size_t, std::string> &into) {
            // Walks the calls between two positions and stores each value under its index, so a
            // later call replaces an earlier one. The position is tested after the search and
            // before storing, which keeps a match beyond the end out of the map.
            for (std::size_t at = from;;) {
                const std::string line = between(ui, "filter.set('", ");", at);
                if (at == std::string::npos || at > to) return;
                std::string value = line.substr(line.find(", ") + 2);
                if (value.starts_with('\'')) value = value.substr(1, value.size() - 2);
                into[std::stoul(line.substr(0, line.find('\'')))] = value;
            }
        };
        std::map<std::size_t, std::string> burst;
        const std::size_t defaults_at = ui.find("function setDefaults() {");
        // The function's end is found by its closing brace, indented by four spaces, so changing
        // the indentation in ui.qml would change what is collected here.
        sets_between(defaults_at, ui.find("\n    }", defaults_at), burst);
        const std::size_t saved = ui.find("qsTr('Burst')");
        // The preset's own calls stand between the last setDefaults() before its label and the
        // label itself, so the start is searched for backwards. They go in after the defaults and
        // so override them.
        sets_between(ui.rfind("setDefaults();", saved), saved, burst);
        burst[frei0r::kFrameTimeIndex] = stored[frei0r::kFrameTimeIndex];
        properties.clear();
        for (const auto &[i, value] : burst) properties.push_back(std::to_string(i) + "=" + value);
        ASSERT_EQ(run_host(scratch, melt_args(in, properties, scratch / "burst.rgba")), "");
        cli::Options o;
        // The expected frames come from the preset file by way of the command line's code, while
        // the host's values came from ui.qml. The comparison fails if the two descriptions of the
        // preset drift apart.
        o.presets.push_back({0, std::string(SPLINTRA_PRESETS_DIR) + "/burst.txt"});
        cli::expand_presets(o, {});
        SCOPED_TRACE("Shotcut's Burst");
        expect_frames(scratch / "burst.rgba", clip, o);
    }
}

TEST(Frei0rHosts, GstLaunchRendersEveryFrameAsTheHeadlessHost) {
    ScratchFolder scratch;
    // A registry of the test's own, so GStreamer scans the filter just built.
    const std::vector<std::string> env{"GST_REGISTRY=" + scratch / "registry.bin"};
    for (const Clip &clip : {Clip{37, 23, "25"}, Clip{30, 17, "30000/1001"}}) {
        const std::string in = write_raw_clip(scratch, clip);
        for (const Case &c : cases()) {
            SCOPED_TRACE(size_text(clip) + " at " + clip.fps + ", " + c.label);
            auto fx = effect_with(c.settings);
            const std::string out = scratch / "out.rgba";
            std::vector<std::string> args{"gst-launch-1.0", "-q", "filesrc", "location=" + in, "!", "rawvideoparse",
                                          "width=" + std::to_string(clip.width), "height=" + std::to_string(clip.height),
                                          "format=rgba", "framerate=" + ratio(clip.fps), "!", "frei0r-filter-splintra"};
            // The properties have to stand between the filter element and the next "!", because in
            // a pipeline they belong to the element before them.
            for (const std::string &p : cli::gst_properties(*fx, cli::parse_frame_rate(clip.fps))) args.push_back(p);
            args.insert(args.end(), {"!", "filesink", "location=" + out});
            ASSERT_EQ(run_host(scratch, args, env), "");
            expect_frames(out, clip, c);
        }
    }
}

// The promise in its own words: frame N through the filter is what
// 'splintra render --frame N --fps R' writes, in both seed modes.
TEST(Frei0rHosts, AFrameThroughTheFilterIsWhatSplintraRenderWrites) {
    ScratchFolder scratch;
    Frei0rLibrary lib;
    constexpr int32_t kW = 41, kH = 26;
    const auto rgba = busy_rgba(kW, kH, 77);
    // The image keeps samples in 16-bit units even at a depth of 8, so the bytes are widened
    // without scaling.
    cli::Image image{kW, kH, 8, std::vector<uint16_t>(rgba.begin(), rgba.end())};
    cli::write_image(scratch / "in.png", image);
    for (const bool auto_seed : {false, true})
        for (const int64_t n : {0, 7, 1234}) {
            SCOPED_TRACE(std::string(auto_seed ? "Auto (frame)" : "Manual") + ", frame " + std::to_string(n));
            const auto settings = every_feature(auto_seed);
            std::vector<std::string> args{"render", scratch / "in.png", scratch / "out.png", "--frame",
                                          std::to_string(n), "--fps", "30000/1001"};
            for (const cli::Setting &st : settings) args.insert(args.end(), {"--set", st.name + "=" + st.value});
            const CliRun run = run_cli(scratch, args);
            ASSERT_EQ(run.status, 0) << run.err;
            const cli::Image written = cli::read_image(scratch / "out.png");
            ASSERT_EQ(written.bits, 8);
            // A new filter for each case is asked directly for its frame, so frame 1234 must come
            // out right without the frames before it having been rendered.
            Frei0rFilter filter(lib, kW, kH);
            filter.set_all(*effect_with(settings), "30000/1001");
            // The filter is given seconds, not a frame number: frame 7 is 7 x 1001 / 30000, about
            // 0.2336. It has to find its way back to 7 from the frame time set above for the
            // automatic seed to match.
            const auto got = filter.update(static_cast<double>(n) * 1001 / 30000, rgba);
            // Compares bytes with 16-bit samples by value and, having both ends of each range,
            // also fails when the lengths differ.
            EXPECT_TRUE(std::equal(got.begin(), got.end(), written.rgba.begin(), written.rgba.end()));
        }
}

// What 'splintra frei0r-args' prints is what these tests hand the hosts.
TEST(Frei0rHosts, Frei0rArgsPrintsTheHostArguments) {
    ScratchFolder scratch;
    const std::vector<cli::Setting> settings{{"Corrupt Amount", "70"}, {"RGB Split/Enable", "on"}, {"Seed Mode", "2"}};
    std::vector<std::string> args{"frei0r-args", "--fps", "30000/1001"};
    for (const cli::Setting &s : settings) args.insert(args.end(), {"--set", s.name + "=" + s.value});
    const CliRun run = run_cli(scratch, args);
    ASSERT_EQ(run.status, 0) << run.err;
    auto fx = effect_with(settings);
    const cli::FrameRate rate = cli::parse_frame_rate("30000/1001");
    std::string melt, gst;
    // The melt properties are quoted because their names contain spaces; the GStreamer names, such
    // as seed-mode, use hyphens and are printed bare.
    for (const std::string &p : cli::melt_properties(*fx, rate)) melt += " \"" + p + "\"";
    for (const std::string &p : cli::gst_properties(*fx, rate)) gst += " " + p;
    EXPECT_EQ(run.out, "ffmpeg: -vf \"frei0r=filter_name=splintra:filter_params=" + cli::ffmpeg_filter_params(*fx, rate) +
                           "\"\nmelt:   -filter frei0r.splintra" + melt + "\ngst:    frei0r-filter-splintra" + gst + "\n");
    // The comparison above builds its expectation with the same functions the command may use, so
    // these literal values check the conversion itself: 70 percent must appear as 0.7 and "on" as
    // 1.
    EXPECT_NE(melt.find("\"Corrupt Amount=0.7\""), std::string::npos) << melt;
    EXPECT_NE(melt.find("\"RGB Split Enable=1\""), std::string::npos) << melt;
    EXPECT_NE(gst.find(" seed-mode=2"), std::string::npos) << gst;
    EXPECT_NE(gst.find(" frame-time=30000/1001"), std::string::npos) << gst;

    // One host's part alone: ffmpeg's -vf value, melt's and gst's properties a line each.
    const auto host_part = [&](const char *host) {
        std::vector<std::string> one = args;
        one.insert(one.end(), {"--host", host});
        const CliRun part = run_cli(scratch, one);
        EXPECT_EQ(part.status, 0) << part.err;
        return part.out;
    };
    const auto lines = [](const std::vector<std::string> &properties) {
        std::string out;
        for (const std::string &p : properties) out += p + "\n";
        return out;
    };
    EXPECT_EQ(host_part("ffmpeg"), "frei0r=filter_name=splintra:filter_params=" + cli::ffmpeg_filter_params(*fx, rate) + "\n");
    EXPECT_EQ(host_part("melt"), lines(cli::melt_properties(*fx, rate)));
    EXPECT_EQ(host_part("gst"), lines(cli::gst_properties(*fx, rate)));

    struct Bad {
        std::vector<std::string> args;
        const char *message;
    };
    // A value that changes over frames, such as 8@0,32@10, is refused unless melt is the host
    // asked for, since the other two forms hold one value per parameter. A size of 1 fails because
    // the lower limit is 2.
    const Bad bad_cases[] = {
        {{"--set", "Block Size=1"}, "\"Block Size\": 1 is outside the valid range"},
        {{"--set", "Block Size=8@0,32@10"}, "\"Block Size\" changes over frames"},
        {{"--set", "Block Size=8@0,32@10", "--host", "ffmpeg"}, "--host melt writes MLT's keys"},
        {{"--set", "Block Size=8@0,32@10", "--host", "gst"}, "--host melt writes MLT's keys"},
        {{"--host", "kdenlive"}, "--host \"kdenlive\": expected ffmpeg, melt or gst"},
    };
    for (const Bad &b : bad_cases) {
        std::vector<std::string> bad_args{"frei0r-args"};
        bad_args.insert(bad_args.end(), b.args.begin(), b.args.end());
        const CliRun bad = run_cli(scratch, bad_args);
        // A refused command must exit with 2, explain itself on the error stream and print nothing
        // on standard output, so a script cannot pick up half an argument list.
        EXPECT_EQ(bad.status, 2) << b.message;
        EXPECT_NE(bad.err.find(b.message), std::string::npos) << bad.err;
        EXPECT_EQ(bad.out, "");
    }
}

// Controls that change over frames reach melt as MLT's keys: straight lines
// where MLT's rounding agrees with the command line's, a held key per frame
// where it does not (Seed's half step), held keys for choices and "hold:";
// every frame renders as the command line renders it.
TEST(Frei0rHosts, MeltRendersKeyedSettingsFromFrei0rArgsAsTheHeadlessHost) {
    ScratchFolder scratch;
    const Clip clip{37, 23, "25"};
    const auto in = melt_clip(scratch, clip);
    // Seed goes from 0 to 1 in two frames, so frame 1 falls on 0.5, the half step where rounding
    // decides. The held amount stays at 30 through frame 2 and jumps to 90 at frame 3.
    const std::vector<cli::Setting> keyed{
        {"Seed", "0@0,1@2"},
        {"Block Size", "2@0,5@2"},
        {"Red Offset X", "-3@0,0@5"},
        {"RGB Split/Enable", "on"},
        {"Fill Pattern", "Solid@0,Dot@2,Scatter@4"},
        {"Corruption/Enable", "off@0,on@1"},
        {"Corrupt Amount", "hold:30@0,90@3"},
    };
    std::vector<std::string> args{"frei0r-args", "--host", "melt", "--fps", clip.fps};
    for (const cli::Setting &s : keyed) args.insert(args.end(), {"--set", s.name + "=" + s.value});
    const CliRun run = run_cli(scratch, args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The last newline is cut off first, as the split would otherwise end with an empty property.
    // Each line then goes to melt as one argument, spaces included.
    const std::vector<std::string> properties = split(run.out.substr(0, run.out.size() - 1), '\n');
    // In these strings "|=" marks a held key and "=" a key that starts a straight line. Seed needs
    // a held key at frame 1, already at 0.0001, the stored form of 1, while Block Size needs just
    // its two end points.
    for (const char *expected : {"Seed=0|=0;1|=0.0001;2=0.0001", "Block Size=0=0;2=0.012",
                                 "Fill Pattern=0|=Solid;2|=Dot;4|=Scatter", "Corruption Enable=0|=0;1|=1",
                                 "Corrupt Amount=0|=0.3;3|=0.9"})
        EXPECT_NE(std::find(properties.begin(), properties.end(), expected), properties.end()) << expected << "\n" << run.out;
    const std::string out = scratch / "keyed.rgba";
    ASSERT_EQ(run_host(scratch, melt_args(in, properties, out)), "");

    cli::Options o;
    // The same keyed list now goes to the command line's own evaluation, frame by frame, so melt's
    // interpolation of the printed keys is checked against it and not only the text of the keys.
    o.settings = keyed;
    expect_frames(out, clip, o);
}

}  // namespace
}  // namespace splintra::testing
