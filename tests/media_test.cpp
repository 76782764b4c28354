// splintra render on real media: containers, codecs and stills made by the
// ffmpeg command here, checked with ffprobe, ffmpeg and the in-process host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <png.h>
// libtiff's old integer type names would meet the host SDK's own int32.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/image.h"
#include "cli/media_files.h"
#include "cli/media_reader.h"
#include "tests/cli_support.h"
#include "tests/test_support.h"

namespace {

using splintra::cli::Image;
using splintra::cli::read_image;
using splintra::cli::write_image;
using namespace splintra::testing;

// Wraps a word in single quotes for the shell that popen starts. An apostrophe cannot be escaped
// inside single quotes, so it closes the quotes, adds an escaped one and opens them again: a'b
// becomes 'a'\''b'. Because the result is itself plain text, a whole command that holds quoted
// paths can be quoted once more, as the calls through script(1) do.
std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a command line of the real tools; what it prints on stdout.
std::string shell(const std::string &command) {
    // popen runs the line through sh and captures standard output alone; error text goes to the
    // test's own stderr. A tool that is not installed still gives a valid pipe here and shows up
    // as a nonzero status at pclose.
    std::FILE *p = ::popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr) << command;
    if (p == nullptr) return {};
    std::string out;
    char buffer[65536];
    // Appending by length keeps zero bytes, which raw frames are full of. The loop ends at the
    // first read of nothing, that is at end of file or on an error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    // pclose waits for the command and returns its exit status, so a failing tool fails the test
    // here while the caller still gets what was printed. It has to be EXPECT, since ASSERT would
    // need a function returning void.
    EXPECT_EQ(::pclose(p), 0) << command;
    return out;
}

// Makes or converts one file. The arguments hold the inputs and then the options of the one
// output, because ffmpeg applies options to the file named after them and the output goes last.
// With -y a later case can reuse a name, and -nostdin keeps ffmpeg from reading the test's input.
void ffmpeg(const std::string &args, const std::string &out) {
    shell("ffmpeg -nostdin -v error -y " + args + " " + quoted(out));
}

// Every frame's samples as ffmpeg decodes them.
std::string raw_frames(const std::string &file, const char *pix_fmt) {
    // Raw video has no headers: the frames follow one another, so the same byte offset in two
    // results means the same sample as long as size and pixel format agree. That is what lets the
    // difference functions below work on plain strings.
    return shell("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:v:0 -f rawvideo -pix_fmt " + pix_fmt + " -");
}

// With -count_frames ffprobe decodes the stream to count it, so nb_read_frames tells how many
// frames really are there, not what a header claims. Callers compare the whole text, which checks
// size, rate, pixel format and count together.
std::string probe_video(const std::string &file) {
    return shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                 "stream=width,height,r_frame_rate,nb_read_frames,pix_fmt -of default=nw=1 " + quoted(file));
}

// Lists time, duration and an MD5 of the data of each audio packet. Two equal lists mean the sound
// was copied packet for packet, since encoding it again would change the hashes. A file without
// audio gives an empty text, so callers check for that too.
std::string audio_packets(const std::string &file) {
    return shell("ffprobe -v error -select_streams a -show_entries packet=pts,duration,data_hash -show_data_hash md5 "
                 "-of csv " + quoted(file));
}

// Largest difference between two sample buffers of 8 or 16-bit samples.
int worst_difference(const std::string &a, const std::string &b, int bytes_per_sample) {
    // Different sizes fail the test, yet the loop still runs over the part both buffers have,
    // which keeps it inside the shorter one.
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (std::size_t i = 0; i + bytes_per_sample <= std::min(a.size(), b.size()); i += bytes_per_sample) {
        auto at = [&](const std::string &s) {
            const auto *u = reinterpret_cast<const unsigned char *>(s.data() + i);
            // Two-byte samples are put together low byte first, so the pixel format asked of
            // raw_frames must be a little-endian one: the bytes 0x34 0x12 give 0x1234, which is
            // 4660.
            return bytes_per_sample == 2 ? u[0] | u[1] << 8 : u[0];
        };
        worst = std::max(worst, std::abs(at(a) - at(b)));
    }
    return worst;
}

// Average difference per byte, for lossy results where a single sample may be far off. The bytes
// are read as unsigned because char may be signed: 255 against 0 must count as 255, not as 1. An
// empty first buffer gives 0, so callers must make sure there was something to compare.
double mean_difference(const std::string &a, const std::string &b) {
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

// Given to --set, this switches the effect off, so whatever still differs between input and output
// comes from decoding, conversion and encoding.
const char kEffectOff[] = "Corruption/Enable=off";

// run_cli with a file as standard input; the result holds the child's peak memory.
CliRun run_measured(const ScratchFolder &dir, const std::vector<std::string> &args,
                    const std::string &stdin_path = "/dev/null") {
    // With /dev/null as input, a program that reads standard input meets its end at once instead
    // of waiting on the terminal the tests run in.
    return splintra::testing::CliProcess(dir, args, SPLINTRA_CLI_PATH, stdin_path).finish();
}

// Three quite different sources go through with the effect on: 8-bit 4:2:0 with AAC, 10-bit ProRes
// with alpha at 30000/1001, and 16-bit RGB with FLAC. The output keeps the input's extension, and
// its pixel format must match as well, since probe_video prints it.
TEST(MediaRender, ContainersKeepFramesRateSizeLayoutAndAudio) {
    struct Case {
        const char *name, *make;
    };
    const Case cases[] = {
        {"in.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=f=440:r=48000 -t 1 "
                   "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"},
        {"in.mov", "-f lavfi -i testsrc2=size=64x48:rate=30000/1001,format=yuva444p10le -f lavfi -i sine=r=48000 -t 1 "
                   "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le -c:a pcm_s16le -shortest"},
        {"in.mkv", "-f lavfi -i testsrc2=size=64x48:rate=24,format=rgb48le -f lavfi -i sine=r=44100 -t 1 "
                   "-c:v ffv1 -c:a flac -shortest"},
    };
    ScratchFolder dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Skipping two characters drops the leading "in", so "in.mp4" gives "out.mp4". A new case
        // must keep that two-letter stem.
        const std::string in = dir / c.name, out = dir / (std::string("out") + (c.name + 2));
        ffmpeg(c.make, in);
        const CliRun run = run_cli(dir, {"render", in, out, "--set", "Corrupt Amount=80"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(probe_video(out), probe_video(in));
        // The input's list is checked for being non-empty first; otherwise two files without sound
        // would compare as equal and the copy would go unproven.
        const std::string audio = audio_packets(in);
        EXPECT_NE(audio, "");
        EXPECT_EQ(audio_packets(out), audio);
        EXPECT_NE(raw_frames(out, "rgba"), raw_frames(in, "rgba"));  // the effect is there
        std::filesystem::remove(in);
        std::filesystem::remove(out);
    }
}

// The whole description of the output must equal that of the input, rotation included, because
// --no-autorotate leaves the frames as stored and the matrix has to tell players how to turn them.
// With a track timescale of 24000, a frame at 24000/1001 per second lasts 1001 ticks, so the time
// base is worth comparing too.
TEST(MediaRender, MetadataColourTagsTimeBaseAndWithNoAutorotateTheRotationCarryOver) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=24000/1001 -t 0.5 -c:v libx264 -pix_fmt yuv420p -metadata title=Glitch "
           "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -video_track_timescale 24000",
           dir / "tagged.mp4");
    // The rotation goes in by a remux, where the muxer turns the tag into a display matrix.
    ffmpeg("-i " + quoted(dir / "tagged.mp4") + " -c copy -metadata:s:v:0 rotate=90", dir / "in.mp4");
    const CliRun run = run_cli(dir, {"render", dir / "in.mp4", dir / "out.mp4", "--no-autorotate"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto described = [&](const std::string &file) {
        return shell("ffprobe -v error -select_streams v:0 -show_entries format_tags=title:stream=color_space,"
                     "color_primaries,color_transfer,color_range,r_frame_rate,time_base:stream_side_data=rotation "
                     "-of default=nw=1 " + quoted(file));
    };
    // The input is checked first. If ffmpeg had dropped a tag while making it, the comparison
    // below would hold for two files that both lack it.
    const std::string in = described(dir / "in.mp4");
    for (const char *expected : {"rotation=90", "TAG:title=Glitch", "color_space=bt709", "r_frame_rate=24000/1001",
                                 "time_base=1/24000"})
        EXPECT_NE(in.find(expected), std::string::npos) << expected << " in\n" << in;
    EXPECT_EQ(described(dir / "out.mp4"), in);
}

TEST(MediaRender, WithTheEffectOffLosslessOutputsAreExactAndLossyOnesClose) {
    struct Case {
        const char *in, *make, *out, *pix_fmt;
        // Deep worlds have 32768 steps for the 65535 of a 16-bit sample, so those cases may come
        // back one step off, while 8-bit lossless ones must be exact. For the lossy cases 255
        // allows any 8-bit difference and leaves the judgement to the mean below.
        int worst;           // largest sample difference allowed
        bool lossy = false;  // then within ffmpeg's own re-encode to the same format
    };
    const Case cases[] = {
        {"in.png", "-f lavfi -i testsrc2=size=67x41 -frames:v 1 -pix_fmt rgba", "out.png", "rgba", 0},
        {"in.tif", "-f lavfi -i testsrc2=size=67x41 -frames:v 1 -pix_fmt rgba64le", "out.tif", "rgba64le", 1},
        {"in16.png", "-f lavfi -i testsrc2=size=67x41 -frames:v 1 -pix_fmt rgb48be", "out16.png", "rgba64le", 1},
        {"bgra.mkv", "-f lavfi -i testsrc2=size=67x41:rate=25 -frames:v 4 -c:v ffv1 -pix_fmt bgra", "bgra_out.mkv", "rgba", 0},
        {"deep.mkv", "-f lavfi -i testsrc2=size=67x41:rate=25 -frames:v 4 -c:v ffv1 -pix_fmt gbrp16le", "deep_out.mkv",
         "rgba64le", 1},
        {"in.bmp", "-f lavfi -i testsrc2=size=67x41 -frames:v 1 -pix_fmt bgr24", "out.bmp", "rgba", 0},
        {"lossy.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -c:v libx264 -pix_fmt yuv420p", "lossy_out.mp4",
         "rgb24", 255, true},
        {"in.jpg", "-f lavfi -i testsrc2=size=320x240 -frames:v 1", "out.jpg", "rgb24", 255, true},
    };
    ScratchFolder dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        ffmpeg(c.make, dir / c.in);
        const CliRun run = run_cli(dir, {"render", dir / c.in, dir / c.out, "--set", kEffectOff});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string before = raw_frames(dir / c.in, c.pix_fmt), after = raw_frames(dir / c.out, c.pix_fmt);
        // Two empty strings would pass each comparison that follows, so a decode that gave nothing
        // has to stop the test here.
        ASSERT_FALSE(before.empty());
        // The layout's name tells the sample width: "rgba64le" contains 64 and is read as two-byte
        // samples, "rgba" and "rgb24" as single bytes. A wider format without 64 in its name would
        // need its own rule here.
        const int bytes = std::string(c.pix_fmt).find("64") != std::string::npos ? 2 : 1;
        EXPECT_LE(worst_difference(before, after, bytes), c.worst);
        if (c.lossy) {
            // The yardstick for a lossy format is what ffmpeg loses when it encodes the same input
            // to the same extension. The render may lose a quarter more plus one level: if
            // ffmpeg's own mean is 2.0, the limit is 2.0 x 1.25 + 1.0 = 3.5.
            const std::string reference = dir / (std::string("ref_") + c.out);
            ffmpeg("-i " + quoted(dir / c.in), reference);
            const double codec_own = mean_difference(before, raw_frames(reference, c.pix_fmt));
            EXPECT_LT(mean_difference(before, after), codec_own * 1.25 + 1.0) << "ffmpeg's own: " << codec_own;
        }
    }
}

// A case without a make string reads the file an earlier case with the same name left in the
// folder, so the order of the table matters. The pairs show both directions: 10-bit video gives a
// 16-bit PNG until told 8, and 8-bit video an 8-bit one until told 16.
TEST(MediaRender, DepthFollowsTheSourceUnlessTold) {
    struct Case {
        const char *in, *make;
        std::vector<std::string> extra;
        int bits;  // of the PNG written
    };
    const Case cases[] = {
        {"v10.mov", "-f lavfi -i testsrc2=size=32x24 -frames:v 1 -c:v prores_ks -pix_fmt yuv444p10le", {}, 16},
        {"v10.mov", nullptr, {"--depth", "8"}, 8},
        {"v8.mp4", "-f lavfi -i testsrc2=size=32x24 -frames:v 1 -c:v libx264 -pix_fmt yuv420p", {}, 8},
        {"v8.mp4", nullptr, {"--depth", "16"}, 16},
        {"half.exr", "-f lavfi -i testsrc2=size=32x24 -frames:v 1 -pix_fmt gbrpf32le", {}, 16},
        {"gray16.png", "-f lavfi -i testsrc2=size=32x24 -frames:v 1 -pix_fmt gray16be", {}, 16},
    };
    ScratchFolder dir;
    for (const Case &c : cases) {
        // The label reads two entries of extra whenever there are any, so a case must give none or
        // at least an option and its value.
        SCOPED_TRACE(std::string(c.in) + (c.extra.empty() ? "" : " " + c.extra[0] + " " + c.extra[1]));
        if (c.make != nullptr) ffmpeg(c.make, dir / c.in);
        // Asking for frame 0 alone lets a video go to a single picture name, which is refused for
        // a longer range. A still takes the same option, so one command line serves the whole
        // table.
        std::vector<std::string> args{"render", dir / c.in, dir / "out.png", "--frames", "0"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = run_cli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_image(dir / "out.png").bits, c.bits);
    }
}

// The decoded frames of a file as the worlds the host would get.
std::vector<splintra::host::World> decoded_worlds(const std::string &path, bool deep) {
    // The reader hands out frames until it returns null, and each is converted before the next is
    // asked for. The worlds of the whole clip are held at once, so this is meant for short, small
    // clips.
    splintra::cli::MediaReader reader(path, splintra::cli::kDefaultMaxPixels);
    splintra::cli::FrameConverter converter;
    std::vector<splintra::host::World> worlds;
    while (const AVFrame *f = reader.next()) worlds.push_back(converter.to_world(*f, deep));
    return worlds;
}

// libswscale's vector loops write past a row's end; the conversion must
// keep that off the world, whose rows (and last row) end where the host says.
TEST(MediaRender, ConversionWritesOnlyEachWorldRowsPixels) {
    struct Case {
        const char *name, *make;
    };
    const Case cases[] = {
        {"rgb8.png", "-pix_fmt rgb24"},      {"rgba8.bmp", "-pix_fmt bgra"},
        {"rgb48.png", "-pix_fmt rgb48be"},   {"yuv420.mp4", "-c:v libx264 -pix_fmt yuv420p"},
        {"yuv10.mov", "-c:v prores_ks -pix_fmt yuv444p10le"},
    };
    // The padding widens each row beyond its pixels, and the guard value fills it so that a stray
    // write shows. The width of 64 bytes sets how far past a row the check can see.
    constexpr int kPadding = 64;
    constexpr unsigned char kGuard = 0xA5;
    ScratchFolder dir;
    for (const Case &c : cases) {
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deep ? " deep" : " 8-bit"));
            // 26 x 4: no row a whole number of vectors.
            ffmpeg(std::string("-f lavfi -i testsrc2=size=26x4 -frames:v 1 ") + c.make, dir / c.name);
            splintra::cli::MediaReader reader(dir / c.name, splintra::cli::kDefaultMaxPixels);
            const AVFrame *f = reader.next();
            ASSERT_NE(f, nullptr);
            // Four samples a pixel, of two bytes each in a deep world and one in an 8-bit world.
            // For the 26-pixel rows that is 208 or 104 bytes, and 272 or 168 with the padding.
            const int tight = f->width * (deep ? 8 : 4);
            splintra::host::World world(f->width, f->height, deep, tight + kPadding);
            // The guard goes over the whole world before the conversion. The pixels may then be
            // overwritten, but bytes from tight to rowbytes must come out unchanged, in the last
            // row as well, where a write past the pixels would otherwise leave the picture.
            std::memset(world.bytes(), kGuard, world.size_bytes());
            splintra::cli::FrameConverter converter;
            converter.fill_world(*f, world);
            for (int32_t y = 0; y < world.height(); ++y)
                for (int i = tight; i < world.rowbytes(); ++i)
                    ASSERT_EQ(static_cast<unsigned char>(world.row(y)[i]), kGuard) << "row " << y << ", byte " << i;
        }
    }
}

// The same frames are rendered twice, by the program and by the effect loaded into this process,
// and must agree exactly. This rests on FFV1 with bgra being lossless on both sides: a lossy clip
// would add the codec's own differences.
TEST(MediaRender, LosslessFramesEqualTheHeadlessHostsRenderOfEachDecodedFrame) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=53x37:rate=30000/1001 -frames:v 5 -c:v ffv1 -pix_fmt bgra", dir / "in.mkv");
    const std::vector<std::string> settings{"Seed Mode=Auto (frame)", "Block Size=8", "Corrupt Amount=70",
                                            "RGB Split/Enable=on", "Red Offset X=4", "Noise/Enable=on"};
    std::vector<std::string> args{"render", dir / "in.mkv", dir / "out.mkv"};
    for (const std::string &s : settings) args.insert(args.end(), {"--set", s});
    const CliRun run = run_cli(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto inputs = decoded_worlds(dir / "in.mkv", false), outputs = decoded_worlds(dir / "out.mkv", false);
    ASSERT_EQ(inputs.size(), 5u);
    ASSERT_EQ(outputs.size(), 5u);
    auto fx = splintra::testing::load_effect();
    // Each setting is split at its first equals sign into name and value, so "Seed Mode=Auto
    // (frame)" sets "Seed Mode" to "Auto (frame)". Using one list for both renders keeps the two
    // looks from drifting apart.
    for (const std::string &s : settings) fx->set(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        SCOPED_TRACE(n);
        splintra::host::World expected(inputs[n].width(), inputs[n].height(), false);
        // 30000/1001 fps: the host counts 30000 ticks a second, 1001 a frame.
        ASSERT_EQ(fx->render(inputs[n], expected, static_cast<A_long>(n) * 1001, 1001, 30000), PF_Err_NONE);
        // Comparing inside EXPECT_TRUE makes a failure report the frame number from the trace and
        // not print the whole pixel buffers.
        EXPECT_TRUE(outputs[n].pixels() == expected.pixels());
    }
}

TEST(MediaRender, AutoFrameSeedOfVideoFrameNEqualsTheStillAtFrameN) {
    ScratchFolder dir;
    // The comma in the select expression is escaped because ffmpeg's filter syntax uses a bare
    // comma to separate filters. Frames count from 0, so n equal to 4 picks the fifth frame, the
    // one the video render writes as f_4.png.
    ffmpeg("-f lavfi -i testsrc2=size=48x32:rate=25 -frames:v 6 -c:v ffv1 -pix_fmt bgra", dir / "in.mkv");
    ffmpeg("-i " + quoted(dir / "in.mkv") + " -vf " + quoted("select=eq(n\\,4)") + " -frames:v 1 -pix_fmt rgba",
           dir / "still.png");
    const std::vector<std::string> seed{"--set", "Seed Mode=Auto (frame)", "--set", "Noise/Enable=on"};
    // The still has no place in time of its own, so --frame 4 supplies the number that the
    // automatic seed needs. Noise is switched on so that the seed has a visible result to compare.
    std::vector<std::string> video{"render", dir / "in.mkv", dir / "f_%d.png"}, still{"render", dir / "still.png", dir / "s.png", "--frame", "4"};
    video.insert(video.end(), seed.begin(), seed.end());
    still.insert(still.end(), seed.begin(), seed.end());
    ASSERT_EQ(run_cli(dir, video).status, 0);
    ASSERT_EQ(run_cli(dir, still).status, 0);
    const Image still_frame = read_image(dir / "s.png");
    EXPECT_TRUE(read_image(dir / "f_4.png").rgba == still_frame.rgba);
    // The neighbouring frame must differ, which shows that the equality above is not one that any
    // two frames of this clip would meet.
    EXPECT_FALSE(read_image(dir / "f_3.png").rgba == still_frame.rgba);
}

// Each numbered frame of `pattern` against a still of the same picture
// rendered with the given time options.
void expect_frames_match_stills(const ScratchFolder &dir, const std::string &video, const std::vector<std::string> &extra,
                                const std::vector<std::pair<int, std::vector<std::string>>> &frames) {
    // With an automatic seed and noise on, the result depends on the time given to a frame, so
    // equal pixels mean the video frame and the still were given the same time.
    const std::vector<std::string> seed{"--set", "Seed Mode=Auto (frame)", "--set", "Noise/Enable=on"};
    std::vector<std::string> args{"render", dir / video, dir / "f_%d.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), seed.begin(), seed.end());
    const CliRun run = run_cli(dir, args);
    // ASSERT in this helper leaves the helper alone; the test that called it goes on with its next
    // call. Calls that share a folder write the same f_%d.png names again, so an early return must
    // not be followed by reading them.
    ASSERT_EQ(run.status, 0) << run.err;
    // Each pair holds the frame's position in the clip, which names the output file, and the
    // options that put the still at the expected time. The two numbers differ on purpose for clips
    // with uneven timing.
    for (const auto &[n, time] : frames) {
        SCOPED_TRACE(n);
        const std::string still = dir / ("still_" + std::to_string(n) + ".png");
        ffmpeg("-i " + quoted(dir / video) + " -vf " + quoted("select=eq(n\\," + std::to_string(n) + ")") +
                   " -frames:v 1 -pix_fmt rgba",
               still);
        std::vector<std::string> one{"render", still, dir / "s.png"};
        one.insert(one.end(), time.begin(), time.end());
        one.insert(one.end(), seed.begin(), seed.end());
        ASSERT_EQ(run_cli(dir, one).status, 0);
        EXPECT_TRUE(read_image(dir / ("f_" + std::to_string(n) + ".png")).rgba == read_image(dir / "s.png").rgba);
    }
}

TEST(MediaRender, TimeFollowsTheStreamsRateTheFpsOptionOrAVariableFramesTimestamp) {
    ScratchFolder dir;
    // The clip runs at 25 frames a second, but --fps makes the program count it at 30000/1001. The
    // still gets the same rate along with the frame's number, so both describe one moment.
    ffmpeg("-f lavfi -i testsrc2=size=48x32:rate=25 -frames:v 6 -c:v ffv1 -pix_fmt bgra", dir / "cfr.mkv");
    expect_frames_match_stills(dir, "cfr.mkv", {"--fps", "30000/1001"},
                               {{2, {"--frame", "2", "--fps", "30000/1001"}}, {5, {"--frame", "5", "--fps", "30000/1001"}}});
    // Frames at 0, 1, 2, 6, 8 and 10 twenty-fifths of a second.
    ffmpeg("-f lavfi -i testsrc2=size=48x32:rate=25 -frames:v 6 -vf " + quoted("setpts=if(lt(N\\,3)\\,N\\,N*2)/(25*TB)") +
               " -c:v ffv1 -pix_fmt bgra -fps_mode passthrough",
           dir / "vfr.mkv");
    // The file number follows the position in the clip while the seed follows the timestamp:
    // f_3.png must match a still at frame 6, not frame 3.
    expect_frames_match_stills(dir, "vfr.mkv", {}, {{1, {"--frame", "1"}}, {3, {"--frame", "6"}}, {4, {"--frame", "8"}}});
    // The first frame's number is added to the one the timestamp gives, so position 3 sits at 6 +
    // 10 = 16. The files are still numbered from 0.
    expect_frames_match_stills(dir, "vfr.mkv", {"--first-frame", "10"}, {{0, {"--frame", "10"}}, {3, {"--frame", "16"}}});
}

// Splitting a job over machines works only if a frame does not depend on which others were
// rendered in the same run. The seed follows the frame number, so the run that starts at 3 must
// use 3 for its first frame and not 0, and must also name its files by it.
TEST(MediaSequence, ChunksRenderedApartMakeTheWholeRender) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=40x30:rate=25 -frames:v 7 -c:v libx264 -pix_fmt yuv420p", dir / "in.mp4");
    const std::vector<std::string> look{"--set", "Seed Mode=Auto (frame)", "--set", "Corrupt Amount=90"};
    auto render = [&](const std::string &out, const std::string &frames) {
        std::vector<std::string> args{"render", dir / "in.mp4", dir / out, "--frames", frames};
        args.insert(args.end(), look.begin(), look.end());
        const CliRun run = run_cli(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
    };
    // Ranges include both ends: 0-6 is all seven frames, and 0-2 with 3-6 covers them once each
    // without overlap. The check for whole_7.png below makes sure nothing is written past the end.
    render("whole_%d.png", "0-6");
    render("part_%d.png", "0-2");
    render("part_%d.png", "3-6");
    for (int f = 0; f <= 6; ++f)
        EXPECT_EQ(read_file(dir / ("part_" + std::to_string(f) + ".png")), read_file(dir / ("whole_" + std::to_string(f) + ".png")))
            << f;
    EXPECT_FALSE(std::filesystem::exists(dir / "whole_7.png"));
}

// Frames rendered side by side may finish in any order, but they must be written in order and with
// the same bytes. Seven jobs against one covers a video, where order shows in the stream, and nine
// numbered stills, more than there are jobs.
TEST(MediaThreads, EveryJobCountWritesTheSameBytes) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i sine -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
           dir / "in.mp4");
    for (int f = 1; f <= 9; ++f) write_image(dir / ("s_" + std::to_string(f) + ".png"), busy_image(40, 30, 8, f));
    const std::vector<std::string> look{"--set", "Seed Mode=Auto (frame)", "--set", "Corrupt Amount=90"};
    for (const std::string jobs : {"1", "7"}) {
        std::vector<std::string> a{"render", dir / "in.mp4", dir / ("v" + jobs + ".mp4"), "--jobs", jobs};
        std::vector<std::string> b{"render", dir / "s_%d.png", dir / ("o" + jobs + "_%d.png"), "--frames", "1-9", "--jobs", jobs};
        a.insert(a.end(), look.begin(), look.end());
        b.insert(b.end(), look.begin(), look.end());
        ASSERT_EQ(run_cli(dir, a).status, 0);
        ASSERT_EQ(run_cli(dir, b).status, 0);
    }
    EXPECT_EQ(read_file(dir / "v1.mp4"), read_file(dir / "v7.mp4"));
    for (int f = 1; f <= 9; ++f)
        EXPECT_EQ(read_file(dir / ("o1_" + std::to_string(f) + ".png")), read_file(dir / ("o7_" + std::to_string(f) + ".png")));
}

// Each format makes a round trip: the program writes it, then reads it and writes a PNG, with the
// effect off both times. A format is thus tested as output and as input, and the size must survive
// for the lossy ones too.
TEST(MediaStills, EveryPictureFormatIsWrittenAndReadBack) {
    ScratchFolder dir;
    const Image input = busy_image(23, 17, 8);
    write_image(dir / "in.png", input);
    for (const char *ext : {"png", "jpg", "tif", "dpx", "exr", "webp", "bmp"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir / (std::string("out.") + ext);
        const CliRun run = run_cli(dir, {"render", dir / "in.png", out, "--set", kEffectOff});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run_cli(dir, {"render", out, dir / "back.png", "--set", kEffectOff}).status, 0);
        const Image back = read_image(dir / "back.png");
        EXPECT_EQ(back.width, 23);
        EXPECT_EQ(back.height, 17);
        // These four hold 8-bit samples exactly, so the picture must return unchanged after two
        // renders. The others are checked for size, and EXR for depth as well.
        if (std::string(ext) == "png" || std::string(ext) == "tif" || std::string(ext) == "bmp" ||
            std::string(ext) == "dpx") {
            EXPECT_EQ(back.rgba, input.rgba);
        }
        if (std::string(ext) == "exr") {
            EXPECT_EQ(back.bits, 16);  // float samples render deep
        }
    }
}

TEST(MediaPipes, StandardInputAndOutputCarryOnlyData) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(31, 19, 8));
    ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 3 -c:v ffv1", dir / "in.mkv");
    // Rendering between two named files gives the reference that the piped run has to reproduce.
    ASSERT_EQ(run_cli(dir, {"render", dir / "in.png", dir / "file.png"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string stdin_path, starts_with;
    };
    // Standard output must begin with the data itself, because one stray line of text would spoil
    // the file. The PNG case compares with the full reference, the others with the first bytes of
    // their format. The last string is built with a length, since a plain literal would end at its
    // first zero. Writing to a pipe gives no file name, so --format names the type there.
    const Case cases[] = {
        {{"render", "-", "-"}, dir / "in.png", read_file(dir / "file.png")},
        {{"render", dir / "in.png", "-", "--format", "jpg"}, "", "\xff\xd8\xff"},
        {{"render", "-", "-", "--format", "mkv"}, dir / "in.mkv", "\x1a\x45\xdf\xa3"},
        {{"render", dir / "in.mkv", "-", "--format", "mp4"}, "", std::string("\0\0\0", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " -> " + c.args[2]);
        // Cases that read a named file leave stdin_path empty and get /dev/null, so they cannot
        // take data from anywhere else.
        const CliRun run = run_measured(dir, c.args, c.stdin_path.empty() ? "/dev/null" : c.stdin_path);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.substr(0, c.starts_with.size()), c.starts_with);
    }
    // A sequence to standard output is its frames' files one after another.
    const CliRun frames = run_cli(dir, {"render", dir / "in.png", "-", "--frames", "1-3"});
    EXPECT_EQ(frames.status, 0);
    EXPECT_EQ(frames.out.size(), 3 * read_file(dir / "file.png").size());
}

// Progress belongs to a person at a terminal and goes to stderr, so the video on stdout must stay
// whole whether the bar is shown or not. The probe at the end of each round checks that.
TEST(MediaProgress, ATerminalSeesTheCountAndRateWhileStandardOutputCarriesTheVideo) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 30 -c:v ffv1", dir / "in.mkv");
    // script(1) gives the program a terminal for stderr; stdout goes to a file.
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "--quiet" : "terminal");
        // The redirection sits inside the command that script runs, so the video leaves for its
        // file and the terminal recording gets what is written to stderr. Paths are quoted here
        // and the whole line again below, one layer for each shell that reads it.
        const std::string command = std::string(SPLINTRA_CLI_PATH) + " render " + quoted(dir / "in.mkv") +
                                    " - --format mkv" + (quiet ? " --quiet" : "") + " > " + quoted(dir / "out.mkv");
        // With -e script passes on the program's exit status, so a failed render fails in shell as
        // well.
        shell("script -qec " + quoted(command) + " " + quoted(dir / "terminal.txt") + " > /dev/null");
        const std::string terminal = read_file(dir / "terminal.txt");
        // Comparing the search result with !quiet covers both rounds in one line: the bar has to
        // be there without --quiet and must be missing with it.
        EXPECT_EQ(terminal.find("30/30 [====") != std::string::npos, !quiet) << terminal;
        EXPECT_EQ(terminal.find(" fps, done in 0:0") != std::string::npos, !quiet) << terminal;
        EXPECT_EQ(probe_video(dir / "out.mkv"), probe_video(dir / "in.mkv"));
    }
}

TEST(MediaProgress, AnInterruptEndsTheBarsLineBeforeSayingSo) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(320, 240, 8));
    // A render far longer than the test: once the bar shows on the terminal
    // (however long a loaded machine takes to get there), it is interrupted.
    const std::string pid = quoted(dir / "pid"), terminal_file = quoted(dir / "terminal.txt");
    const std::string render = "echo $$ > " + pid + "; exec " + std::string(SPLINTRA_CLI_PATH) + " render " +
                               quoted(dir / "in.png") + " " + quoted(dir / "f_%06d.png") + " --frames 0-99999";
    // The watcher runs in the background, the render in the foreground: a
    // shell starts background commands with the interrupt ignored.
    shell("(for i in $(seq 1200); do grep -q ' fps, ' " + terminal_file + " 2>/dev/null && break; sleep 0.05; done; " +
          "kill -INT $(cat " + pid + ")) & script -fqc " + quoted("sh -c " + quoted(render)) + " " + terminal_file +
          " > /dev/null; wait");
    const std::string terminal = read_file(dir / "terminal.txt");
    // The terminal turns each line's end into \r\n.
    const std::size_t said = terminal.find("splintra: interrupted\r\n");
    ASSERT_NE(said, std::string::npos) << terminal;
    // The five characters before the message are the escape sequence that clears to the end of the
    // line, three characters, and \r\n. They show that the bar's line was ended before the message
    // began, so the two never share a line.
    EXPECT_EQ(terminal.substr(said - 5, 5), "\x1b[K\r\n") << terminal;  // the bar's line, ended
    EXPECT_NE(terminal.find(" fps, "), std::string::npos) << terminal;
}

// PNG chunks written by hand, for files no encoder would make.
std::string chunk(const char *type, const std::string &data, std::optional<uint32_t> claimed_length = {}) {
    // A caller may claim a length other than the real one, to make a chunk that promises more data
    // than follows. Without a claim the field is the size of the data.
    const uint32_t length = claimed_length.value_or(static_cast<uint32_t>(data.size()));
    std::string c;
    // PNG numbers are stored high byte first, so the shifts run from 24 down to 0: a length of 13
    // becomes 00 00 00 0d.
    for (int shift : {24, 16, 8, 0}) c.push_back(static_cast<char>(length >> shift));
    // The checksum covers the type and the data but not the length, as PNG defines it. A chunk
    // with a false length thus still carries the checksum of what it really holds. The type must
    // be four characters, as four are always copied.
    const std::string body = std::string(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
    c += body;
    for (int shift : {24, 16, 8, 0}) c.push_back(static_cast<char>(crc >> shift));
    return c;
}

// Builds the header chunk: two four-byte sizes, the bit depth, the colour type and three zero
// bytes for compression, filter and interlace, 13 bytes in all. Nothing checks the sizes, so a
// header can claim 0 or 60000 pixels a side with a correct checksum.
std::string ihdr(uint32_t w, uint32_t h, char bits, char colour) {
    std::string d;
    for (uint32_t v : {w, h})
        for (int shift : {24, 16, 8, 0}) d.push_back(static_cast<char>(v >> shift));
    return chunk("IHDR", d + bits + colour + std::string("\0\0\0", 3));
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

// Each case is one bad file or one option that does not fit, run against the same prepared folder.
// The inputs are made first, spoiled on purpose, and the list of names taken afterwards is the
// state the folder must still be in once a run has been refused.
TEST(MediaErrors, EachBadInputGivesOneLineAndLeavesNoOutput) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine -t 1 -c:v libx264 -c:a aac -shortest", dir / "clip.mp4");
    // Without the faststart flag the mp4 muxer writes its index at the end, so the first 3000
    // bytes lack it and the file cannot be opened at all. The cut further below has the index and
    // fails later, by another path.
    write_file(dir / "cut.mp4", read_file(dir / "clip.mp4").substr(0, 3000));
    // With the index in front the cut shows only partway through the frames.
    ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -movflags +faststart", dir / "front.mp4");
    const std::string front = read_file(dir / "front.mp4");
    write_file(dir / "front_cut.mp4", front.substr(0, front.size() / 2));
    std::filesystem::remove(dir / "front.mp4");
    write_file(dir / "text.mkv", "this is no video at all\n");
    write_image(dir / "in.png", busy_image(8, 8, 8));
    // Signature, header and checksums are well formed, so the refusal has to come from the width
    // of 0. The data is given with its length because it contains zero bytes.
    write_file(dir / "no_width.png", kSignature + ihdr(0, 48, 8, 6) +
                                         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", ""));
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 50 -c:v ffv1", dir / "whole.mkv");
    const std::string whole = read_file(dir / "whole.mkv");
    write_file(dir / "half.mkv", whole.substr(0, whole.size() / 2));
    std::filesystem::remove(dir / "whole.mkv");
    // Taken once the whole files that were needed only to cut others are gone, so the list has
    // just the inputs the cases use. Anything extra after a run would be a leftover output.
    const std::vector<std::string> inputs = dir.entries();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The limits are chosen close to the sizes: 8 x 8 is 64 pixels against 63 allowed, and 64 x 48
    // is 3072 against 3000. The 301 MB are nearly all the fixed 300 MB: four times a frame's two
    // 8-bit worlds is 4 x 2 x 64 x 48 x 4 = 98304 bytes, and the encoder's part comes on top.
    const Case cases[] = {
        {{"render", dir / "cut.mp4", dir / "o.mp4"}, 1, dir / "cut.mp4" + ": not a picture or video file"},
        {{"render", dir / "front_cut.mp4", dir / "o.mp4"}, 1, dir / "front_cut.mp4" + ": damaged or truncated ("},
        {{"render", dir / "text.mkv", dir / "o.mkv"}, 1, dir / "text.mkv" + ": not a picture or video file"},
        {{"render", dir / "in.png", dir / "o.xyz"}, 2, "unknown format \".xyz\"; the formats are png, jpg"},
        {{"render", dir / "clip.mp4", dir / "o.webm", "--codec", "libx264"}, 2, "--codec libx264: a webm file cannot hold it"},
        {{"render", dir / "clip.mp4", dir / "o.mp4", "--codec", "nonesuch"}, 2, "--codec \"nonesuch\": no such video encoder"},
        {{"render", dir / "clip.mp4", dir / "o.webm"}, 1, "cannot hold the audio stream (aac) of the input; add --no-audio"},
        {{"render", dir / "clip.mp4", dir / "o.png"}, 2, "is one picture but IN is a video"},
        {{"render", dir / "clip.mp4", dir / "o.mp4", "--pix-fmt", "rgb24"}, 2, "--pix-fmt \"rgb24\": libx264 takes yuv420p"},
        {{"render", dir / "in.png", dir / "o.png", "--crf", "20"}, 2, "--crf: png has no constant-quality setting"},
        {{"render", dir / "in.png", dir / "o.png", "--max-pixels", "63"}, 1,
         dir / "in.png" + ": the picture is 8 x 8 pixels, more than --max-pixels 63 allows"},
        {{"render", dir / "clip.mp4", dir / "o.mp4", "--max-pixels", "3000"}, 1,
         dir / "clip.mp4" + ": the picture is 64 x 48 pixels, more than --max-pixels 3000 allows"},
        {{"render", dir / "no_width.png", dir / "o.png"}, 1, dir / "no_width.png" + ": the picture is 0 x 48 pixels, so it holds none"},
        {{"render", dir / "clip.mp4", dir / "o.mp4", "--max-memory", "100M"}, 1,
         dir / "clip.mp4" + ": a 64 x 48 frame needs 301 MB to render and encode, more than --max-memory 100 MB"},
        {{"render", dir / "half.mkv", dir / "o.mkv"}, 1,
         dir / "half.mkv" + " ended early (File ended prematurely): "},
    };
    for (const Case &c : cases) expect_refusal(dir, c.args, c.status, c.message, inputs);
    // A sequence keeps the frames finished before the damage, each whole, and no temporary file.
    const CliRun run = run_cli(dir, {"render", dir / "front_cut.mp4", dir / "o_%d.png"});
    EXPECT_EQ(run.status, 1);
    std::size_t written = 0;
    for (const std::string &name : dir.entries()) {
        // A name starting with a dot would be a temporary file left behind.
        EXPECT_NE(name[0], '.') << name;
        if (name.rfind("o_", 0) != 0) continue;
        ++written;
        // Reading the picture back decodes it, so a file cut short would fail here even though its
        // name is there.
        EXPECT_EQ(read_image(dir / name).width, 320) << name;
    }
    EXPECT_GT(written, 0u);
}

// The range begins at 0 while the files begin at 1, so the very first frame is missing. The
// message is compared in full, with its line end, and has to tell which numbers exist so that the
// user can correct the range.
TEST(MediaSequence, AMissingFrameNamesTheFramesThatExist) {
    ScratchFolder dir;
    for (int f = 1; f <= 3; ++f) write_image(dir / ("seq_000" + std::to_string(f) + ".png"), busy_image(8, 8, 8));
    const CliRun run = run_cli(dir, {"render", dir / "seq_%04d.png", dir / "o_%04d.png", "--frames", "0-2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "splintra: cannot read " + dir / "seq_0000.png" +
                           ": No such file or directory; the sequence has frames 1 to 3\n");
}

// Takes the counted frames out of ffprobe's text: "nb_read_frames=" is 15 characters long, and
// stoul stops at the line end after the number. A text without the field gives 0, which no caller
// accepts as a count.
std::size_t frames_in(const std::string &file) {
    const std::string shown = probe_video(file);
    const std::size_t at = shown.find("nb_read_frames=");
    return at == std::string::npos ? 0 : std::stoul(shown.substr(at + 15));
}

TEST(MediaTruncated, AVideoThatEndsEarlyFailsUnlessAllowedAndSaysHowFarItGot) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 50 -c:v ffv1", dir / "whole.mkv");
    const std::string whole = read_file(dir / "whole.mkv");
    write_file(dir / "half.mkv", whole.substr(0, whole.size() / 2));
    // The same damaged clip is read from a file and from a pipe, and once with --allow-truncated.
    // An empty allow string adds no option. The whole file comes last as the control, which must
    // finish without a word on stderr.
    const struct {
        const char *what;
        std::string in, stdin_path, allow;
        int status;
    } cases[] = {
        {"a file", dir / "half.mkv", "/dev/null", "", 1},
        {"standard input", "-", dir / "half.mkv", "", 1},
        {"a file, allowed", dir / "half.mkv", "/dev/null", "--allow-truncated", 0},
        {"a whole file", dir / "whole.mkv", "/dev/null", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"render", c.in, dir / "out.mkv"};
        if (!c.allow.empty()) args.push_back(c.allow);
        const CliRun run = run_measured(dir, args, c.stdin_path);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.in == dir / "whole.mkv") {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(frames_in(dir / "out.mkv"), 50u);
            continue;
        }
        // The same sentence begins as an error when the run fails and as a note when truncation is
        // allowed. Searching from position 0 with rfind ties the match to the start of the text,
        // and the frame count follows directly after it.
        const std::string said = (c.status == 0 ? "splintra: note: " : "splintra: ") + (c.in == "-" ? "-" : dir / "half.mkv") +
                                 " ended early (File ended prematurely): ";
        ASSERT_EQ(run.err.rfind(said, 0), 0u) << run.err;
        const std::size_t rendered = std::stoul(run.err.substr(said.size()));
        // Half the bytes hold roughly half of the 50 frames, but frames differ in size, so the
        // bounds are wide. They rule out a count of 0 and a count taken from the header.
        EXPECT_GT(rendered, 10u);
        EXPECT_LT(rendered, 40u);
        EXPECT_EQ(run.err.substr(said.size() + std::to_string(rendered).size()),
                  std::string(" frames rendered of the 50 its header gives") +
                      (c.status == 0 ? "\n" : "; --allow-truncated keeps such a render\n"));
        // A failed run must leave no output, an allowed one must. The frames counted in the file
        // then have to be as many as the message said.
        EXPECT_EQ(std::filesystem::exists(dir / "out.mkv"), c.status == 0);
        if (c.status == 0) {
            EXPECT_EQ(frames_in(dir / "out.mkv"), rendered);
        }
        // Removing the output lets the next round's existence check speak for that round alone.
        // For a refused run there is nothing to remove, which is no error.
        std::filesystem::remove(dir / "out.mkv");
    }
}

TEST(MediaPipes, AnMp4IndexedAtItsEndNeedsItsFileOrTheIndexInFront) {
    ScratchFolder dir;
    // Large enough that the index lies beyond what the demuxer can hold back.
    ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v libx264", dir / "end.mp4");
    // The same clip is given twice: through standard input, which cannot be read backwards, and by
    // name, where the reader can go to the index and come back. The first must explain this to the
    // user, the second must succeed.
    const CliRun run = run_measured(dir, {"render", "-", dir / "out.mp4"}, dir / "end.mp4");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "splintra: -: this mp4 or mov file keeps its index after its frames, which a pipe cannot go "
                       "back to; give the file's name, or move the index to the front (ffmpeg -movflags +faststart)\n");
    EXPECT_EQ(run_cli(dir, {"render", dir / "end.mp4", dir / "out.mp4"}).status, 0);
}

// A GIF is a video format by its container, so what decides is the number of frames: one fits a
// single picture, three do not. The refusal must come before the output is created.
TEST(MediaStills, AOneFrameAnimationGoesToOnePictureAndALongerOneIsRefused) {
    ScratchFolder dir;
    for (const int frames : {1, 3}) {
        SCOPED_TRACE(frames);
        const std::string gif = dir / ("anim" + std::to_string(frames) + ".gif"), out = gif + ".png";
        ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v " + std::to_string(frames), gif);
        const CliRun run = run_cli(dir, {"render", gif, out});
        EXPECT_EQ(run.status, frames == 1 ? 0 : 2) << run.err;
        EXPECT_EQ(run.err.find("is one picture but IN is a video") != std::string::npos, frames > 1) << run.err;
        EXPECT_EQ(std::filesystem::exists(out), frames == 1);
        if (frames == 1) {
            EXPECT_EQ(read_image(out).width, 64);
        }
    }
}

TEST(MediaProgress, AHeaderClaimingMoreFramesThanTheFileHoldsShowsNoTotal) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 10 -c:v ffv1", dir / "in.avi");
    std::string avi = read_file(dir / "in.avi");
    // The stream header's frame count and the main header's total, both 2^31 - 1.
    for (const auto &[tag, at] : {std::pair{"strh", 32}, std::pair{"avih", 16}}) {
        const std::size_t found = avi.find(tag);
        ASSERT_NE(found, std::string::npos);
        avi.replace(found + 8 + at, 4, std::string("\xff\xff\xff\x7f", 4));
    }
    write_file(dir / "in.avi", avi);
    const std::string command = std::string(SPLINTRA_CLI_PATH) + " render " + quoted(dir / "in.avi") + " " + quoted(dir / "out.avi");
    shell("script -qec " + quoted(command) + " " + quoted(dir / "terminal.txt") + " > /dev/null");
    const std::string terminal = read_file(dir / "terminal.txt");
    // The count shown at the end must be the ten frames really read. With a total that cannot be
    // believed, neither the number itself nor a remaining time worked out from it may appear.
    EXPECT_NE(terminal.find("10 frames"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("2147483647"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find(" left"), std::string::npos) << terminal;
}

// The existing file stands at frame 5. A check made frame by frame would have written 0 to 4
// before meeting it, so the folder must still hold just the clip and that file. Its content is
// compared too, since the name alone would not show an overwrite.
TEST(MediaNoOverwrite, EveryFrameOfAVideoIsCheckedBeforeAnyIsWritten) {
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 10 -c:v ffv1", dir / "clip.mkv");
    write_file(dir / "f_0005.png", "kept");
    const CliRun run = run_cli(dir, {"render", dir / "clip.mkv", dir / "f_%04d.png", "-n"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "splintra: not writing " + dir / "f_0005.png" + ": it exists (--no-overwrite)\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"clip.mkv", "f_0005.png"}));
    EXPECT_EQ(read_file(dir / "f_0005.png"), "kept");
}

// Untagged gray samples are full range: each format gives the same samples
// as a PNG of them (which says nothing of range either and always read exact).
TEST(MediaLevels, UntaggedGrayPicturesAndVideoKeepTheirLevels) {
    ScratchFolder dir;
    const struct {
        // An empty codec leaves the choice to ffmpeg, which suits the TIFF cases; nut gets raw
        // video. The samples include 16 and 235, or 4096 and 60160 at 16 bits: read as limited
        // range these would move to black and white, so a wrong range is easy to see.
        const char *pix_fmt, *in, *codec;
        std::vector<int> samples;  // one line of little-endian 16-bit words, or bytes for 8-bit layouts
    } cases[] = {
        {"gray16le", "tif", "", {17289, 57825, 0, 65535, 1, 4096, 60160, 30000}},
        {"ya8", "tif", "", {68, 255, 226, 128, 0, 0, 255, 255, 16, 7, 235, 9}},
        {"ya16le", "tif", "", {17289, 65535, 57825, 30000, 0, 0, 65535, 1}},
        {"gray16le", "nut", "-c:v rawvideo", {17289, 57825, 0, 65535, 1, 4096, 60160, 30000}},
        {"gray", "nut", "-c:v rawvideo", {68, 255, 226, 128, 0, 16, 235, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pix_fmt) + " " + c.in);
        const bool bytes = std::string(c.pix_fmt) == "ya8" || std::string(c.pix_fmt) == "gray";
        std::string raw;
        // Sixteen-bit values are written low byte first: 17289 is 0x4389 and becomes 0x89 0x43.
        // The 8-bit layouts take one byte a value.
        for (const int v : c.samples) raw += bytes ? std::string(1, char(v)) : std::string{char(v & 255), char(v >> 8)};
        write_file(dir / "in.raw", raw);
        // The layouts starting with "ya" store gray and alpha for each pixel, so twelve samples of
        // ya8 make a line of six pixels, while eight samples of gray16le make eight.
        const int words_a_pixel = std::string(c.pix_fmt).rfind("ya", 0) == 0 ? 2 : 1;
        // Describes the raw file to ffmpeg, which cannot tell its format or size by itself. The
        // same text makes both the tested file and the PNG, so the two start from identical
        // samples.
        const std::string read = std::string("-f rawvideo -pix_fmt ") + c.pix_fmt + " -s " +
                                 std::to_string(c.samples.size() / words_a_pixel) + "x1 -i " + quoted(dir / "in.raw");
        const std::string in = dir / (std::string("in.") + c.in);
        ffmpeg(read + " " + c.codec + " -pix_fmt " + c.pix_fmt, in);
        ffmpeg(read, dir / "in.png");
        for (const std::string &from : {in, dir / "in.png"}) {
            const CliRun run = run_cli(dir, {"render", from, from + ".out.png", "--set", kEffectOff});
            ASSERT_EQ(run.status, 0) << run.err;
        }
        EXPECT_EQ(raw_frames(in + ".out.png", "rgba64le"), raw_frames(dir / "in.png.out.png", "rgba64le"));
    }
}

// A 1-bit picture of only zeros: a few hundred kilobytes that decode to gigabytes.
void write_bomb(const std::string &path, png_uint_32 side) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so the closing calls below are
    // reached whether or not the picture was finished.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // One bit a pixel, rounded up to whole bytes: 40000 pixels take 5000 bytes a row. One row
        // of zeros is written again for each line, so making the file needs little memory. As four
        // bytes a pixel the picture would be 40000 x 40000 x 4 = 6.4 GB.
        std::vector<png_byte> row((side + 7) / 8, 0);
        for (png_uint_32 y = 0; y < side; ++y) png_write_row(png, row.data());
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The size or length a file claims must be judged before memory is reserved for it. Two headers
// claim more pixels than allowed with hardly any data behind them, four chunks claim nearly 2 GB
// with one byte present, and one picture really is as large as it says. The peak memory of the run
// proves the order of the checks.
TEST(MediaLimits, HostilePicturesAreRefusedBeforeTheyCostMemory) {
    ScratchFolder dir;
    const std::string idat = chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)), iend = chunk("IEND", "");
    // Already 25000 x 25000 is 625 million pixels, more than twice the default limit of 268435456,
    // which is 16384 x 16384.
    write_file(dir / "claims_25000.png", kSignature + ihdr(25000, 25000, 8, 6) + idat + iend);
    write_file(dir / "claims_60000.png", kSignature + ihdr(60000, 60000, 16, 6) + idat + iend);
    for (const char *type : {"tEXt", "zTXt", "iTXt", "sPLT"})
        write_file(dir / (std::string("huge_") + type + ".png"),
                   kSignature + ihdr(16, 16, 8, 6) + chunk(type, "k", 0x7ffffff0u) + idat + iend);
    write_bomb(dir / "bomb_40000.png", 40000);
    for (const std::string &name : dir.entries()) {
        SCOPED_TRACE(name);
        const CliRun m = run_measured(dir, {"render", dir / name, dir / "out.png"});
        const CliRun &run = m;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("splintra: " + dir / name + ": ", 0), 0u) << run.err;
        // The huge_ files are a modest 16 x 16 and fail for their chunk, so the message about
        // pixels is expected of the others alone. Their names carry the side as the five
        // characters after the underscore: "claims_25000.png" gives 25000.
        if (name.find("huge_") != 0) {
            const std::string side = name.substr(name.find('_') + 1, 5);
            EXPECT_NE(run.err.find("the picture is " + side + " x " + side + " pixels, more than --max-pixels 268435456"),
                      std::string::npos)
                << run.err;
        }
        // The first line end must also be the last character, so the message is exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_LT(m.max_rss_kb, 200 * 1024) << "peak resident memory in KiB";
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
}

TEST(MediaLimits, PeakMemoryOfA4000By4000PictureStaysWithinItsBytesAPixel) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the tool's own";
#endif
    ScratchFolder dir;
    // Noise, so neither file compresses; made by another process, since the
    // spawned child's peak counts the pages of this one it started from.
    // Deep pictures render on worlds of twice the bytes; float ones are read as floats first.
    const struct {
        const char *pix_fmt, *name;
        // The limit in bytes a pixel over the whole run, program included. For the 8-bit picture
        // 16.0 means 256 MB at 4000 x 4000, room for four copies of four bytes a pixel; the deep
        // and float pictures get 448 MB and 576 MB.
        double most;
    } cases[] = {{"rgba", "big.png", 16.0}, {"rgba64le", "deep.png", 28.0}, {"gbrapf32le", "float.exr", 36.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ffmpeg(std::string("-f rawvideo -pix_fmt ") + c.pix_fmt + " -s 4000x4000 -i /dev/urandom -frames:v 1", dir / c.name);
        const CliRun m = run_measured(dir, {"render", dir / c.name, dir / ("out_" + std::string(c.name))});
        ASSERT_EQ(m.status, 0) << m.err;
        // The peak is given in KiB, hence the factor of 1024 before dividing by the 16 million
        // pixels.
        const double bytes_per_pixel = static_cast<double>(m.max_rss_kb) * 1024 / (4000.0 * 4000.0);
        EXPECT_LT(bytes_per_pixel, c.most);
        // The figure goes into the test report as well, so a slow growth can be followed while it
        // is still below the limit.
        RecordProperty(std::string("peak_bytes_per_pixel_") + c.pix_fmt, std::to_string(bytes_per_pixel));
        std::printf("peak resident memory of %s: %.2f bytes per pixel\n", c.name, bytes_per_pixel);
        std::filesystem::remove(dir / c.name);
        std::filesystem::remove(dir / ("out_" + std::string(c.name)));
    }
}

TEST(MediaLimits, SoundAfterTheLastFrameIsWrittenAsItIsRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the tool's own";
#endif
    ScratchFolder dir;
    // One frame, then 10 s or 180 s of PCM (1.9 MB or 35 MB): the peaks differ by far less than the sound.
    long peak[2] = {};
    for (const int seconds : {10, 180}) {
        SCOPED_TRACE(seconds);
        const std::string in = dir / (std::to_string(seconds) + ".mkv"), out = in + ".out.mkv";
        ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25:duration=0.04 -f lavfi -i sine=r=48000:d=" +
                   std::to_string(seconds) + " -ac 2 -c:v ffv1 -c:a pcm_s16le",
               in);
        // A fixed number of jobs keeps the peak from depending on how many processors the machine
        // has.
        const CliRun run = run_measured(dir, {"render", in, out, "--jobs", "2"});
        ASSERT_EQ(run.status, 0) << run.err;
        peak[seconds == 180] = run.max_rss_kb;
        const std::string sound = " -map 0:a -f md5 -";
        // The decoded sound of both files must have the same hash, so the memory was not saved by
        // dropping the end of it.
        EXPECT_EQ(shell("ffmpeg -nostdin -v error -i " + quoted(out) + sound), shell("ffmpeg -nostdin -v error -i " + quoted(in) + sound));
    }
    // The long clip has about 32 MB more sound than the short one, since a second is 48000 x 2 x 2
    // = 192000 bytes. If it were gathered up before writing, the difference would be far above the
    // 8 MB allowed.
    EXPECT_LT(peak[1] - peak[0], 8 * 1024) << "KiB more for 170 s more of sound";
}

// A video render holds at most (jobs + 3) x one frame's two worlds + 300 MB,
// fewer jobs when --max-memory says so; by default one job per processor it may run on.
TEST(MediaLimits, AVideoRenderStaysWithinItsFramesAndTheMemoryBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the tool's own";
#endif
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=4000x4000:rate=25 -frames:v 8 -c:v ffv1", dir / "big.mkv");
    // A frame's two worlds, input and output, take 2 x 4000 x 4000 x 4 = 128 million bytes. With
    // one job the bound is thus 4 x 128 million plus 300 MB, about 827 million bytes.
    constexpr int64_t kMiB = 1 << 20, kWorlds = 2 * 4000 * 4000 * 4, kBase = 300 * kMiB;
    const struct {
        std::vector<std::string> extra;
        // For the case with a budget, jobs is what should be left of the eight asked for: 700 MB
        // hold five pairs of worlds, less the three extra ones, makes two. A budget of 0 means
        // none was set and skips that check.
        int64_t jobs, budget;
        int processors;  // the child may run on this many; 0: as this process
    } cases[] = {
        {{"--jobs", "1"}, 1, 0, 0},
        {{"--jobs", "3"}, 3, 0, 0},
        {{"--jobs", "8", "--max-memory", "1000M"}, (1000 * kMiB - kBase) / kWorlds - 3, 1000 * kMiB, 0},
        {{"--quiet"}, 2, 0, 2},
    };
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra.back() + (c.processors ? " on " + std::to_string(c.processors) + " processors" : ""));
        std::vector<std::string> args{"render", dir / "big.mkv", dir / "out_%d.png"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // Each round starts from the full set taken at the beginning, so a limit from one case
        // does not carry into the next.
        cpu_set_t some = all;
        // Keeps the first few processors this process may use and clears the others. With 0, 1, 4
        // and 5 allowed and two wanted, 0 and 1 stay and 4 and 5 go. The count moves on just for
        // processors that are in the set, as their numbers may have gaps.
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &some) && c.processors > 0 && ++kept > c.processors) CPU_CLR(cpu, &some);
        if (c.processors > 0 && CPU_COUNT(&all) < c.processors) GTEST_SKIP() << "fewer processors than the case needs";
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);  // the child inherits it
        const CliRun run = run_measured(dir, args);
        // The full set is restored straight after the run and before its status is checked,
        // because a failing ASSERT returns at once and would leave later tests in this process on
        // the smaller set.
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_EQ(run.status, 0) << run.err;
        const int64_t peak = int64_t{run.max_rss_kb} * 1024;
        EXPECT_LE(peak, (c.jobs + 3) * kWorlds + kBase) << "peak bytes at " << c.jobs << " jobs";
        if (c.budget > 0) {
            EXPECT_LE(peak, c.budget);
        }
        RecordProperty("peak_mb_" + std::to_string(c.jobs) + "_jobs", std::to_string(peak / kMiB));
    }
}

// A video encoder whose own frames do not fit the budget is given fewer
// threads and a shorter lookahead: at the least the refusal names, one
// job's (1 + 3) x a frame's two worlds + 300 MB + what the encoder keeps
// when it holds the fewest frames, the render runs within it and says what
// it lowered. With room enough the encoder keeps its own choice.
TEST(MediaLimits, AVideoEncoderHoldsFewerFramesToStayWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the tool's own";
#endif
    ScratchFolder dir;
    cpu_set_t processors;
    ASSERT_EQ(::sched_getaffinity(0, sizeof processors, &processors), 0);
    // With one processor the ProRes encoder starts with a single thread, so there is nothing to
    // lower and no note to expect.
    const bool one_processor = CPU_COUNT(&processors) == 1;  // ProRes then has no threads to give up
    const struct {
        // A null here means the case runs without a budget, and then stderr must hold no note at
        // all. Otherwise it is the text that must follow the budget in the note.
        const char *size, *out, *lowered;
        std::vector<std::string> settings;  // what x264 writes of its settings into the stream (mb-tree goes with the lookahead)
    } cases[] = {
        {"4000x4000", "o.mp4", "libx264 holds fewer frames than it would: rc-lookahead 0 of 40", {" threads=1 lookahead_threads=1 ", " mbtree=0 "}},
        {"2000x2000", "o.webm", "libvpx-vp9 holds fewer frames than it would: lag-in-frames 0 of 25", {}},
        {"2000x2000", "o.mov", one_processor ? nullptr : "prores_ks holds fewer frames than it would: 1 thread of ", {}},
        {"64x48", "small.mp4", nullptr, {" rc_lookahead=40 "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        const std::string in = dir / (std::string(c.size) + ".mkv"), out = dir / c.out;
        // Sources are named by size, so the two cases at 2000 x 2000 share one file that is made
        // the first time it is needed.
        if (!std::filesystem::exists(in)) ffmpeg(std::string("-f lavfi -i testsrc2=size=") + c.size + ":rate=25 -frames:v 5 -c:v ffv1", in);
        std::vector<std::string> args{"render", in, out};
        if (c.lowered != nullptr) {
            // A budget of 64 MB is bound to be too small, and the refusal names the least that
            // would do. The second run then gets exactly that figure, so the test holds the
            // program to its own estimate instead of a number written down here.
            const CliRun refused = run_cli(dir, {"render", in, out, "--max-memory", "64M"});
            ASSERT_EQ(refused.status, 1) << refused.err;
            const std::size_t at = refused.err.find(" frame needs "), end = refused.err.find(" MB to render and encode");
            ASSERT_NE(end, std::string::npos) << refused.err;
            // The text " frame needs " is 13 characters long, so the number starts 13 after its
            // beginning and runs to " MB": "301" becomes the option value "301M".
            args.insert(args.end(), {"--max-memory", refused.err.substr(at + 13, end - at - 13) + "M"});
        }
        const CliRun run = run_measured(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.lowered != nullptr) {
            // stoll stops at the M, and the shift by 20 turns MB into bytes: 301M is 315621376.
            // The next check takes the M off again because the note writes the unit apart.
            EXPECT_LE(int64_t{run.max_rss_kb} * 1024, std::stoll(args.back()) << 20) << "peak bytes within --max-memory " << args.back();
            EXPECT_NE(run.err.find("splintra: note: to stay within --max-memory " + args.back().substr(0, args.back().size() - 1) +
                                   " MB, " + c.lowered),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.err.find("note"), std::string::npos) << run.err;
        }
        const std::string bytes = read_file(out);
        // x264 stores its settings as readable text in the stream, so a plain search of the file's
        // bytes shows what the encoder really used, not just what the note says.
        for (const std::string &setting : c.settings) EXPECT_NE(bytes.find(setting), std::string::npos) << setting;
        RecordProperty(std::string("peak_mb_") + c.out, std::to_string(run.max_rss_kb >> 10));
        std::filesystem::remove(out);
    }
}

// ffprobe prints the fields in its own order and not in the order asked for: range, matrix,
// transfer, primaries. The expected strings in the tests below follow that order.
std::string colour_tags(const std::string &file) {
    return shell("ffprobe -v error -select_streams v:0 -show_entries stream=color_space,color_range,color_primaries,"
                 "color_transfer -of csv=p=0 " + quoted(file));
}

TEST(MediaColour, RgbGoingToYuvIsWrittenAndTaggedInTheMatrixPlayersTakeForItsSize) {
    struct Case {
        // The input may be a numbered pattern, which both ffmpeg and the program understand, while
        // first names a real file from it to decode for the comparison.
        const char *what, *make, *in, *first, *out;
        std::vector<std::string> extra;
        const char *tags;  // as ffprobe lists them: range, matrix, transfer, primaries
    };
    // The two differ in the matrix alone: 1280 x 720 gets bt709, the smaller pictures smpte170m,
    // while transfer and primaries are bt709 for both. Range is limited, shown as tv.
    const char kHd[] = "tv,bt709,bt709,bt709\n", kSd[] = "tv,smpte170m,bt709,bt709\n";
    const Case cases[] = {
        {"PNG sequence to webm", "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 2 -start_number 1001",
         "s_%04d.png", "s_1001.png", "seq.webm", {"--frames", "1001-1002"}, kHd},
        {"PNG sequence to mp4, SD", "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 2 -start_number 1001",
         "t_%04d.png", "t_1001.png", "seq.mp4", {"--frames", "1001-1002"}, kSd},
        {"EXR sequence to mov", "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 2 -pix_fmt gbrpf32le", "e_%d.exr",
         "e_1.exr", "seq.mov", {"--frames", "1-2"}, kHd},
        {"PNG still to mp4", "-f lavfi -i testsrc2=size=1280x720 -frames:v 1", "still.png", "still.png", "still.mp4", {}, kHd},
        {"RGB video to mp4, SD", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v ffv1 -pix_fmt bgr0", "rgb.mkv",
         "rgb.mkv", "rgb.mp4", {}, kSd},
    };
    ScratchFolder dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ffmpeg(c.make, dir / c.in);
        std::vector<std::string> args{"render", dir / c.in, dir / c.out, "--set", kEffectOff};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = run_cli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(colour_tags(dir / c.out), c.tags);
        // Decoded by its tags, the video shows the source's colours (a wrong
        // matrix puts reds and magentas off by tens of steps); the sequences' first frame.
        const std::string source = raw_frames(dir / c.first, "rgb24"), decoded = raw_frames(dir / c.out, "rgb24");
        // The decoded video holds its frames one after another, so the first source.size() bytes
        // are its first frame. This check makes sure that much is there before the cut.
        ASSERT_GE(decoded.size(), source.size());
        EXPECT_LT(mean_difference(source, decoded.substr(0, source.size())), 2.0);
    }
}

TEST(MediaColour, TagsOfTheSourceCarryIntoEveryContainerThatHoldsThem) {
    struct Source {
        const char *name, *make, *tags;
    };
    const Source sources[] = {
        {"hdr.mp4", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -color_primaries bt2020 "
                    "-color_trc smpte2084 -colorspace bt2020nc",
         "tv,bt2020nc,smpte2084,bt2020\n"},
        {"sdr.mp4", "-c:v libx264 -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709",
         "tv,bt709,bt709,bt709\n"},
    };
    ScratchFolder dir;
    for (const Source &source : sources) {
        ffmpeg(std::string("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 ") + source.make, dir / source.name);
        // Confirms that ffmpeg wrote the tags into the source, so a mismatch further down can be
        // put down to the render.
        ASSERT_EQ(colour_tags(dir / source.name), source.tags);
        for (const char *ext : {"mov", "mp4", "mkv", "webm"}) {
            SCOPED_TRACE(std::string(source.name) + " to " + ext);
            const std::string out = dir / (std::string("out.") + ext);
            const CliRun run = run_cli(dir, {"render", dir / source.name, out});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(colour_tags(out), source.tags);
        }
    }
}

TEST(MediaRotation, RotatedClipsRenderUprightUnlessToldToKeepTheStoredFrames) {
    struct Case {
        int rotate;  // the legacy tag the remux turns into a display matrix
        const char *out;
        bool keep;   // --no-autorotate
        // For an upright output there must be no rotation line, because frames that were turned
        // and still carry the matrix would be turned again by a player. The kept case is the
        // reverse: stored size and rotation both remain.
        const char *described;  // the output, as ffprobe shows it
    };
    const char kTurned[] = "width=48\nheight=64\n";
    const Case cases[] = {
        {90, "r90.mkv", false, kTurned},
        {180, "r180.mp4", false, "width=64\nheight=48\n"},
        {270, "r270.mp4", false, kTurned},
        {90, "r90_%d.png", false, kTurned},
        {90, "kept.mp4", true, "width=64\nheight=48\nrotation=90\n"},
    };
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v libx264 -pix_fmt yuv444p", dir / "stored.mp4");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        const std::string in = dir / ("rot" + std::to_string(c.rotate) + ".mp4");
        // The stream is copied, so the inputs for all angles hold the same stored frames and
        // differ in the display matrix.
        ffmpeg("-i " + quoted(dir / "stored.mp4") + " -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotate), in);
        std::vector<std::string> args{"render", in, dir / c.out, "--set", kEffectOff};
        if (c.keep) args.push_back("--no-autorotate");
        const CliRun run = run_cli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // For a numbered pattern the first picture, r90_0.png, stands for the sequence, since
        // ffprobe needs a real file.
        const std::string out = std::string(c.out).find('%') != std::string::npos ? dir / "r90_0.png" : dir / c.out;
        EXPECT_EQ(shell("ffprobe -v error -select_streams v:0 -show_entries stream=width,height:stream_side_data=rotation "
                        "-of default=nw=1 " + quoted(out)),
                  c.described);
        // Played back, as ffmpeg turns both, the output shows what the input
        // shows: within the two lossy encodes, where a wrong turn is off by 80 steps.
        const std::string shown = raw_frames(in, "rgb24"), played = raw_frames(out, "rgb24");
        // The input decodes to three frames, while the single picture holds one: 48 x 64 x 3 =
        // 9216 bytes. Cutting the input to the output's size compares the frames both have.
        EXPECT_LT(mean_difference(shown.substr(0, played.size()), played), 8.0);
    }
}

TEST(MediaAlpha, AnInputWithoutAlphaGivesAnOutputWithout) {
    struct Case {
        const char *in, *make, *out;
        std::vector<std::string> extra;
        const char *pix_fmt;  // of the output
        bool see_through_note;
    };
    // The pixel format is added at the end, so a row's make string is just that format. Rows
    // without one read a file made by an earlier row, which fixes their order.
    const char kStill[] = "-f lavfi -i testsrc2=size=32x24 -frames:v 1 -pix_fmt ";
    const std::vector<std::string> busy{"--set", "Corrupt Amount=100", "--set", "Block Shape=Mixed", "--set",
                                        "RGB Split/Enable=on", "--set", "Red Offset X=9", "--set", "Noise/Enable=on",
                                        "--set", "Global Pixelate=on", "--set", "Edge Decay=50"};
    // Showing the corrupted parts alone leaves the rest see-through, which an output without alpha
    // cannot hold. The run then has to say so, and with rgba asked for there is nothing to warn
    // about.
    const std::vector<std::string> corrupt_only{"--set", "Output Mode=Corrupt Only"};
    std::vector<std::string> busy_kept = busy, corrupt_kept = corrupt_only;
    for (auto *v : {&busy_kept, &corrupt_kept}) v->insert(v->end(), {"--pix-fmt", "rgba"});
    const Case cases[] = {
        {"rgb.png", "rgb24", "o.png", {}, "rgb24", false},
        {"rgb48.png", "rgb48be", "o.png", {}, "rgb48be", false},
        {"rgb48.tif", "rgb48le", "o.tif", {}, "rgb48le", false},
        {"rgb48.dpx", "rgb48le", "o.dpx", {}, "rgb48le", false},
        {"float.exr", "gbrpf32le", "o.exr", {}, "gbrpf32le", false},
        {"rgba.png", "rgba", "o.png", {}, "rgba", false},
        {"rgb.png", nullptr, "o.mov", {}, "yuv444p12le", false},
        {"rgb.png", nullptr, "o.png", corrupt_only, "rgb24", true},
        {"rgb48.png", nullptr, "o.png", corrupt_only, "rgb48be", true},
        {"rgb.png", nullptr, "o.png", corrupt_kept, "rgba", false},
        {"rgb.png", nullptr, "busy.png", busy_kept, "rgba", false},
    };
    ScratchFolder dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " to " + c.out + (c.extra.empty() ? "" : " " + c.extra[1]));
        if (c.make != nullptr) ffmpeg(kStill + std::string(c.make), dir / c.in);
        std::vector<std::string> args{"render", dir / c.in, dir / c.out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = run_cli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(shell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + quoted(dir / c.out)),
                  std::string(c.pix_fmt) + "\n");
        EXPECT_EQ(run.err.find("see-through") != std::string::npos, c.see_through_note) << run.err;
    }
    // The effect keeps an opaque picture opaque, however busy the look.
    const Image busy_out = read_image(dir / "busy.png");
    // Alpha is the fourth sample of each pixel, so the walk starts at 3 and goes on in fours. The
    // file was written with --pix-fmt rgba, because without an alpha channel there would be
    // nothing to look at.
    for (std::size_t i = 3; i < busy_out.rgba.size(); i += 4) ASSERT_EQ(busy_out.rgba[i], 255) << "pixel " << i / 4;
}

TEST(MediaNotes, WhatTheOutputCannotHoldOrTheInputLacksIsNotedOnStderr) {
    struct Case {
        const char *in, *out;
        std::vector<std::string> extra;
        const char *size;  // of the output: width,height
        // An empty note is a demand too: the same input must pass silently when the format can
        // hold it, as with 4:4:4 at an odd size or a range that lies within the clip.
        std::string note;  // part of stderr; empty: nothing on stderr
    };
    ScratchFolder dir;
    ffmpeg("-f lavfi -i testsrc2=size=65x37,format=rgb24 -frames:v 1", dir / "odd.png");
    ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 10 -c:v ffv1", dir / "ten.mkv");
    const Case cases[] = {
        {"odd.png", "odd.mp4", {}, "64,36",
         "note: libx264 takes no odd size in yuv420p: the 65 x 37 frames are written as 64 x 36"},
        {"odd.png", "odd444.mp4", {"--pix-fmt", "yuv444p"}, "65,37", ""},
        {"odd.png", "odd.webm", {}, "65,37", ""},
        {"ten.mkv", "tail.mkv", {"--frames", "5-15"}, "32,24",
         "note: " + dir / "ten.mkv" + " has 10 frames (0 to 9): of --frames 5-15 only 5 to 9 were rendered\n"},
        {"ten.mkv", "middle.mkv", {"--frames", "2-4"}, "32,24", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args{"render", dir / c.in, dir / c.out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = run_cli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.note.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        EXPECT_EQ(shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + quoted(dir / c.out)),
                  std::string(c.size) + "\n");
    }
    // Of frames 5 to 15 the clip has 5 to 9, which makes five in the output.
    EXPECT_NE(probe_video(dir / "tail.mkv").find("nb_read_frames=5\n"), std::string::npos);
}

// ---------------------------------------------------------------- float pictures

// Values a float plate holds beyond what integers can: highlights, a negative,
// the deep grid's own steps, and what no arithmetic should meet unguarded.
const float kFloatValues[] = {0.0f, 512.0f / 32768, 0.5f, 1.0f, 4.0f, 1e4f, -0.25f, 0.1f, 3.0f / 7,
                              std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};

// planes x width x height float samples, cycling through kFloatValues at a
// different phase per plane, as FFmpeg's planar float layouts hold them.
std::string float_planes(int width, int height, int planes) {
    std::string bytes;
    // There are twelve values and each plane starts five further on, so planes 0 to 3 begin at the
    // values 0, 5, 10 and 3. No pixel has the same entry in two planes, so planes that changed
    // places would show.
    const std::size_t n = std::size(kFloatValues);
    for (int p = 0; p < planes; ++p)
        for (int i = 0; i < width * height; ++i) {
            const float v = kFloatValues[(static_cast<std::size_t>(i) + 5 * static_cast<std::size_t>(p)) % n];
            bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
        }
    return bytes;
}

std::vector<float> floats_of(const std::string &bytes) {
    // The bytes are copied because a string's data need not be aligned for floats. A remainder of
    // fewer than four bytes is dropped.
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// The sample type of every channel exrheader lists: "16-bit floating-point" or "32-bit floating-point".
std::vector<std::string> exr_channel_types(const std::string &file) {
    std::vector<std::string> types;
    std::istringstream lines(shell("exrheader " + quoted(file)));
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t at = line.find("-bit "); at != std::string::npos && line.find(", sampling") != std::string::npos)
            types.push_back(line.substr(at - 2, line.find(',', at) - (at - 2)));
    return types;
}

TEST(MediaFloat, FloatStillsWithTheEffectOffComeBackBitForBit) {
    struct Case {
        const char *name, *pix_fmt, *encoder_args;
        int planes;
        std::vector<std::string> extra;
        const char *channel_type;  // of every channel of the EXR written
    };
    const Case cases[] = {
        {"float.exr", "gbrapf32le", "-format float", 4, {}, "32-bit floating-point"},
        {"half.exr", "gbrapf32le", "-format half", 4, {}, "16-bit floating-point"},
        {"rgb_half.exr", "gbrpf32le", "-format half -compression zip16", 3, {}, "16-bit floating-point"},
        {"gray.exr", "grayf32le", "-format float", 1, {"--pix-fmt", "grayf32le"}, "32-bit floating-point"},
        {"big_endian.pfm", "gbrpf32le", "-pix_fmt gbrpf32be", 3, {}, "32-bit floating-point"},
    };
    ScratchFolder dir;
    constexpr int kW = 13, kH = 7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The raw planes are written anew for each case, since the layouts have one, three or four
        // of them.
        write_file(dir / "planes.raw", float_planes(kW, kH, c.planes));
        ffmpeg(std::string("-f rawvideo -pix_fmt ") + c.pix_fmt + " -s 13x7 -i " + quoted(dir / "planes.raw") +
                   " -frames:v 1 " + c.encoder_args,
               dir / c.name);
        std::vector<std::string> args{"render", dir / c.name, dir / "out.exr", "--set", kEffectOff};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = run_cli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Read back in the layout the decoder gives, so ffmpeg converts nothing.
        const std::string before = raw_frames(dir / c.name, c.pix_fmt), after = raw_frames(dir / "out.exr", c.pix_fmt);
        // Thirteen by seven samples of four bytes: 364 for each plane, so 1456 for the layouts
        // with alpha.
        ASSERT_EQ(before.size(), std::size_t{kW} * kH * 4 * c.planes);
        // The bytes are compared and not the floats, because a NaN is unequal even to itself.
        EXPECT_TRUE(before == after) << "the samples differ";
        const std::vector<float> values = floats_of(after);
        // Makes sure that the unusual values are still in the data, as two files clamped alike
        // would also be equal. Both 1e4 and -0.25 can be held exactly by a 16-bit float, so the
        // checks suit the half cases too.
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](float v) { return v >= 1e4f; }));
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](float v) { return v == -0.25f; }));
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](float v) { return std::isnan(v); }));
        for (const std::string &type : exr_channel_types(dir / "out.exr")) EXPECT_EQ(type, c.channel_type);
        // The loop above would pass on an empty list, so the number of channels has to be checked
        // as well.
        EXPECT_EQ(exr_channel_types(dir / "out.exr").size(), static_cast<std::size_t>(c.planes));
    }
    // --pix-fmt overrides what the input had, both ways.
    ASSERT_EQ(run_cli(dir, {"render", dir / "half.exr", dir / "f.exr", "--pix-fmt", "gbrapf32le"}).status, 0);
    ASSERT_EQ(run_cli(dir, {"render", dir / "float.exr", dir / "h.exr", "--pix-fmt", "gbrapf16le"}).status, 0);
    EXPECT_EQ(exr_channel_types(dir / "f.exr"), std::vector<std::string>(4, "32-bit floating-point"));
    EXPECT_EQ(exr_channel_types(dir / "h.exr"), std::vector<std::string>(4, "16-bit floating-point"));
    expect_refusal(dir, {"render", dir / "float.exr", dir / "x.png", "--pix-fmt", "rgbf16le"}, 2, "png takes",
                   dir.entries());
}

// Samples of a 16-bit picture as deep values: the exact inverse of the host's deep-to-16-bit step.
std::vector<int> deep_values(const std::string &rgba64) {
    std::vector<int> v(rgba64.size() / 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto *u = reinterpret_cast<const unsigned char *>(rgba64.data() + 2 * i);
        // Halves the 16-bit sample, rounding up: 65535 gives 32768, 1 gives 1 and 0 stays 0.
        v[i] = ((u[0] | u[1] << 8) + 1) >> 1;
    }
    return v;
}

// An 8-bit sample s is s / 255 in a float world and round(s x 32768 / 255) in a
// deep one, half a deep step apart at most; each stage where the deep render
// truncates a blend (edge decay, grain) may add one step more.
TEST(MediaFloat, Depth32IsTheDeepRenderOver32768) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(41, 29, 8));
    const std::vector<std::string> busy{"--set", "Corrupt Amount=100", "--set", "Block Shape=Mixed", "--set",
                                        "RGB Split/Enable=on", "--set", "Red Offset X=9", "--set", "Noise/Enable=on",
                                        "--set", "Global Pixelate=on", "--set", "Edge Decay=50", "--set", "Block Size=6"};
    struct Case {
        const char *name;
        std::vector<std::string> look;
        // The largest difference allowed, counted in steps of 1/32768. The limits add up: half a
        // step for rounding and one for each stage that truncates, so edge decay or grain alone
        // gives 1.5 and both together 2.5.
        double worst;  // deep steps
    };
    // For the half step, take an 8-bit sample of 1: it is 32768 / 255 = 128.502 deep steps, which
    // the deep world rounds to 129, so the two renders differ by 0.498 before any effect.
    const Case cases[] = {
        {"effect off", {"--set", kEffectOff}, 0.5},
        {"defaults", {}, 0.5},
        {"blocks swapped and shifted", {"--set", "Corrupt Amount=100", "--set", "Block Shape=Mixed", "--set", "RGB Split/Enable=on"}, 0.5},
        {"edge decay", {"--set", "Corrupt Amount=100", "--set", "Edge Decay=50"}, 1.5},
        {"grain", {"--set", "Noise/Enable=on"}, 1.5},
        {"everything", busy, 2.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> deep{"render", dir / "in.png", dir / "deep.png", "--depth", "16"};
        std::vector<std::string> fl{"render", dir / "in.png", dir / "float.exr", "--depth", "32", "--pix-fmt", "gbrapf32le"};
        std::vector<std::string> f32{"render", dir / "in.png", dir / "f32.exr", "--depth", "f32", "--pix-fmt", "gbrapf32le"};
        for (auto *a : {&deep, &fl, &f32}) a->insert(a->end(), c.look.begin(), c.look.end());
        for (auto *a : {&deep, &fl, &f32}) ASSERT_EQ(run_cli(dir, *a).status, 0);
        // "32" and "f32" are two spellings of one depth, so the files must be the same byte for
        // byte.
        EXPECT_EQ(read_file(dir / "float.exr"), read_file(dir / "f32.exr"));
        const std::vector<int> want = deep_values(raw_frames(dir / "deep.png", "rgba64le"));
        const std::vector<float> got = floats_of(raw_frames(dir / "float.exr", "gbrapf32le"));
        const std::size_t n = want.size() / 4;
        ASSERT_EQ(got.size(), want.size());
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t ch = 0; ch < 4; ++ch) {
                // Planes G, B, R, A against samples R, G, B, A.
                const std::size_t plane = ch == 0 ? 2 : ch == 1 ? 0 : ch == 2 ? 1 : 3;
                // The float file holds whole planes and the PNG whole pixels, so the indexes
                // differ: with 41 x 29 = 1189 pixels, the red of pixel 10 is float 2 x 1189 + 10 =
                // 2388 and 16-bit sample 40.
                worst = std::max(worst, std::abs(static_cast<double>(got[plane * n + i]) * 32768 - want[4 * i + ch]));
            }
        EXPECT_LE(worst, c.worst) << "deep steps";
    }
}

// Reads four bytes as a number so that values can be compared by their bits, NaN included. The
// caller must leave at least four bytes after the position.
uint32_t bits_at(const std::string &bytes, std::size_t at) {
    uint32_t u;
    std::memcpy(&u, bytes.data() + at, sizeof u);
    return u;
}

TEST(MediaFloat, BlocksMoveHdrValuesWithTheirBits) {
    ScratchFolder dir;
    constexpr int kW = 96, kH = 64;
    write_file(dir / "plate.raw", float_planes(kW, kH, 3));
    ffmpeg("-f rawvideo -pix_fmt gbrpf32le -s 96x64 -i " + quoted(dir / "plate.raw") + " -frames:v 1", dir / "plate.exr");
    const CliRun run = run_cli(dir, {"render", dir / "plate.exr", dir / "out.exr", "--set", "Corrupt Amount=100",
                                     "--set", "Block Size=8", "--set", "Displacement Y=20"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string before = raw_frames(dir / "plate.exr", "gbrpf32le"), after = raw_frames(dir / "out.exr", "gbrpf32le");
    ASSERT_EQ(before.size(), after.size());
    // A set of bit patterns and not of floats, since NaN has no place in an ordering by value.
    std::set<uint32_t> inputs;
    for (std::size_t i = 0; i < before.size(); i += 4) inputs.insert(bits_at(before, i));
    std::size_t moved_out_of_range = 0, changed = 0;
    for (std::size_t i = 0; i < after.size(); i += 4) {
        // Blocks only copy here: every output value is an input value, bit for bit.
        ASSERT_TRUE(inputs.count(bits_at(after, i))) << "sample " << i / 4;
        if (bits_at(after, i) == bits_at(before, i)) continue;
        ++changed;
        const float v = std::bit_cast<float>(bits_at(after, i));
        // Counts moved samples that integers could not hold, infinities among them. A NaN fails
        // both comparisons and is not counted.
        if (v > 1.0f || v < 0.0f) ++moved_out_of_range;
    }
    // Sizes are in bytes and a sample has four, so a sixteenth of the bytes is a quarter of the
    // samples: 4608 of 18432. Without this a render that moved nothing would pass the check above.
    EXPECT_GT(changed, after.size() / 16);
    EXPECT_GT(moved_out_of_range, 0u);
}

// A float TIFF as libtiff lays it out, for inputs the tool's own writer never
// makes: samples interleaved or in planes, either byte order.
struct FloatTiff {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0;
    std::vector<float> values;  // interleaved, row by row
};

void write_float_tiff_file(const std::string &path, const FloatTiff &p, bool planes, bool big_endian) {
    // In libtiff's mode string a b after the w asks for a big-endian file and an l for a
    // little-endian one, whatever the machine. The values are handed over in the machine's own
    // order either way.
    TIFF *t = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.samples < 3 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Three rows a strip splits a picture of seven rows into strips of 3, 3 and 1, so a reader has
    // to cope with several strips and a short last one.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
    // Two or four samples mean that the last one is alpha, which has to be declared; it is marked
    // as not multiplied into the colours.
    if (p.samples == 2 || p.samples == 4) {
        const uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    std::vector<float> line(planes ? p.width : std::size_t{p.width} * p.samples);
    for (uint16_t s = 0; s < (planes ? p.samples : 1); ++s)
        for (uint32_t y = 0; y < p.height; ++y) {
            // In planes each pass picks one sample from the interleaved values: at width 11 with
            // three samples, row 1, column 2, sample 1 is value (11 + 2) x 3 + 1 = 40. Interleaved
            // files need a single pass, and a line then holds whole pixels.
            for (std::size_t i = 0; i < line.size(); ++i)
                line[i] = planes ? p.values[(std::size_t{y} * p.width + i) * p.samples + s] : p.values[y * line.size() + i];
            ASSERT_EQ(TIFFWriteScanline(t, line.data(), y, s), 1);
        }
    TIFFClose(t);
}

FloatTiff read_float_tiff_file(const std::string &path) {
    FloatTiff p;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr) << path;
    // The empty picture returned here has no values, so the caller's comparison fails as well.
    if (t == nullptr) return p;
    uint16_t bits = 0, format = 0, config = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    // These fields may be absent from a valid TIFF, and the Defaulted call then supplies the
    // standard's default, where the plain one would leave the variable untouched.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &config);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    // The rows are read below as interleaved pixels, which would be wrong for a file in planes.
    EXPECT_EQ(config, PLANARCONFIG_CONTIG);
    p.values.resize(std::size_t{p.width} * p.height * p.samples);
    for (uint32_t y = 0; y < p.height; ++y)
        EXPECT_EQ(TIFFReadScanline(t, p.values.data() + std::size_t{y} * p.width * p.samples, y, 0), 1);
    TIFFClose(t);
    return p;
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    // Comparing memory treats a NaN as equal to the same NaN and tells 0.0 from -0.0, neither of
    // which == would do. The sizes are compared first, so memcmp stays within both.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(MediaFloat, FloatTiffsWithTheEffectOffComeBackBitForBit) {
    struct Case {
        const char *name;
        uint16_t samples;
        bool planes, big_endian;
    };
    const Case cases[] = {
        {"rgba.tif", 4, false, false},
        {"rgb_planes_be.tif", 3, true, true},
        {"gray.tif", 1, false, false},
    };
    ScratchFolder dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FloatTiff in{11, 7, c.samples, {}};
        // Seven and twelve have no common factor, so stepping by 7 visits each of the twelve
        // values before repeating: entries 0, 7, 2, 9 and so on. Neighbouring samples are then
        // different.
        for (std::size_t i = 0; i < std::size_t{in.width} * in.height * in.samples; ++i)
            in.values.push_back(kFloatValues[(i * 7) % std::size(kFloatValues)]);
        write_float_tiff_file(dir / c.name, in, c.planes, c.big_endian);
        const std::vector<std::string> gray_out{"--pix-fmt", "grayf32le"};
        std::vector<std::string> args{"render", dir / c.name, dir / "out.tif", "--set", kEffectOff};
        // The gray case names its output layout, so that the file written has one sample a pixel
        // like the input.
        if (c.samples == 1) args.insert(args.end(), gray_out.begin(), gray_out.end());
        const CliRun run = run_cli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const FloatTiff out = read_float_tiff_file(dir / "out.tif");
        EXPECT_EQ(out.samples, c.samples);
        EXPECT_TRUE(same_bits(out.values, in.values)) << "the samples differ";
    }
    // From a float TIFF to EXR and back, and 8-bit pictures at --depth 32 to float TIFFs.
    ASSERT_EQ(run_cli(dir, {"render", dir / "rgba.tif", dir / "t.exr", "--set", kEffectOff}).status, 0);
    ASSERT_EQ(run_cli(dir, {"render", dir / "t.exr", dir / "back.tif", "--set", kEffectOff}).status, 0);
    EXPECT_TRUE(same_bits(read_float_tiff_file(dir / "back.tif").values, read_float_tiff_file(dir / "rgba.tif").values));
    write_image(dir / "in.png", busy_image(9, 5, 8));
    ASSERT_EQ(run_cli(dir, {"render", dir / "in.png", dir / "p.tif", "--depth", "32", "--set", kEffectOff}).status, 0);
    const FloatTiff p = read_float_tiff_file(dir / "p.tif");
    const Image png = read_image(dir / "in.png");
    ASSERT_EQ(p.values.size(), png.rgba.size());
    // Exact equality holds only if the program gets its floats by the same single-precision
    // division by 255. The size check above also means that the TIFF has four samples a pixel, as
    // the decoded PNG does.
    for (std::size_t i = 0; i < p.values.size(); ++i) EXPECT_EQ(p.values[i], static_cast<float>(png.rgba[i]) / 255.0f) << i;
}

// The float layouts FFmpeg has, filled by hand: each gives the float world
// the same bits, whatever its planes or byte order.
TEST(MediaFloat, EveryFloatLayoutFillsTheSameWorld) {
    struct Case {
        AVPixelFormat format;
        bool gray, alpha;
    };
    const Case cases[] = {{AV_PIX_FMT_GBRAPF32LE, false, true}, {AV_PIX_FMT_GBRAPF32BE, false, true},
                          {AV_PIX_FMT_GBRPF32LE, false, false},  {AV_PIX_FMT_GBRPF32BE, false, false},
                          {AV_PIX_FMT_GRAYF32LE, true, false},   {AV_PIX_FMT_GRAYF32BE, true, false}};
    constexpr int kW = 5, kH = 3;
    // The value depends on column, row and channel, with different steps for each, so swapped
    // channels or a wrong row offset change what is found at a pixel.
    const auto value = [](int x, int y, int c) { return kFloatValues[static_cast<std::size_t>(x + 3 * y + 7 * c) % std::size(kFloatValues)]; };
    for (const Case &c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        // The byte order is read from the format's name: "gbrpf32be" holds "be", "gbrpf32le" does
        // not.
        const bool big = std::string(av_get_pix_fmt_name(c.format)).find("be") != std::string::npos;
        const splintra::cli::FramePtr frame(av_frame_alloc());
        frame->format = c.format;
        frame->width = kW;
        frame->height = kH;
        // FFmpeg sizes the planes from the format, width and height, so these three must be set
        // before the call. The 0 lets it choose the alignment, which is why rows may be longer
        // than their pixels and linesize is used below.
        ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
        // FFmpeg's planes: G, B, R, A; gray: Y. Channel c of the picture is R, G, B, A.
        const int planes_of[] = {2, 0, 1, 3};
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int ch = 0; ch < (c.gray ? 1 : c.alpha ? 4 : 3); ++ch) {
                    // The value is turned round as an integer. As a float, the swapped bytes could
                    // form a NaN that the processor may alter on the way.
                    uint32_t u = std::bit_cast<uint32_t>(value(x, y, ch));
                    if (big) u = __builtin_bswap32(u);
                    std::memcpy(frame->data[c.gray ? 0 : planes_of[ch]] + y * frame->linesize[c.gray ? 0 : planes_of[ch]] + 4 * x, &u, 4);
                }
        splintra::cli::FrameConverter converter;
        const splintra::host::World w = converter.to_world(*frame, splintra::PixelDepth::Float);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const PF_PixelFloat &p = w.px32(x, y);
                // A gray picture must give the same value in red, green and blue, and a layout
                // without alpha must come out opaque, with 1.0.
                const float r = value(x, y, 0), g = c.gray ? r : value(x, y, 1), b = c.gray ? r : value(x, y, 2);
                const float a = c.alpha ? value(x, y, 3) : 1.0f;
                const float got[] = {p.alpha, p.red, p.green, p.blue}, want[] = {a, r, g, b};
                // Compares all 16 bytes of the pixel, so the NaN entries count as equal when their
                // bits are.
                EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << x << "," << y;
            }
    }
}

}  // namespace
