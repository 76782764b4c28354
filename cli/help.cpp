/*
 * Holds the help texts and picks the one to print for a command. Most are constant strings
 * returned as they stand, two of them defined with their commands' own code. The render help is a
 * template: its marker line is replaced, on the first request, by a paragraph built from the
 * parameter table, so the list of ambiguous control names follows the table without hand editing.
 * The data runs one way, from the table through shared_names() and render_help() to help_text().
 * Each pointer handed out refers to static storage, so callers neither free nor copy it.
 */
#include "cli/help.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/farm.h"
#include "cli/frei0r_args.h"
#include "params/param_table.h"

namespace splintra::cli {

namespace {

// The fallback text, which help_text() returns for every command without a case of its own. The
// raw strings here need the delimiter "help": the example "Seed Mode=Auto (frame)" holds a closing
// parenthesis followed by a quote, which would end a plain raw string in the middle of the text.
// Line breaks and indents are printed as typed, so keep the columns aligned by hand.
constexpr char kGeneral[] = R"help(Usage: splintra COMMAND [options]

Renders the Splintra block-corruption and glitch effect on pictures, image
sequences and video, without the host application. splintra loads the effect
library built beside it and drives it as the host does, so every picture it
writes is the effect's own output, bit for bit.

Commands:
  render IN OUT [options]  apply the effect to picture or video IN, write OUT
  params [--json]          list the effect's controls: names, ranges, defaults
                           and what each one does
  params --save FILE       write the settings of --preset/--set as a preset
  presets                  list the presets --preset finds by name, with the
                           first line of each
  about                    print the effect's about text
  farm COMMAND             render on a Slurm cluster in chunks of frames:
                           submit, status, cancel ('splintra farm --help')
  frei0r-args [--set ...]  print the frei0r filter's arguments for ffmpeg,
                           melt and gst-launch-1.0 with these control values
  help [COMMAND]           print this help, or the help of one command
  help NAME                all about one control, as "splintra help Seed Mode",
                           or about each control of a group

Options for every command:
  --plugin PATH            load the effect from PATH instead of the
                           Splintra.so that sits beside this program
  -h, --help               print help and exit
  --version                print the version and exit

Examples:
  splintra render photo.png glitched.png
  splintra render photo.png glitched.png --set "Corrupt Amount=70" \
      --set "Block Shape=Mixed" --set "RGB Split/Enable=on"
  splintra render in_%04d.png out_%04d.png --frames 1-120 \
      --set "Seed Mode=Auto (frame)"
  splintra render photo.png out.png --preset vhs-grain
  splintra params

Run 'splintra render --help' for every render option.

Exit status:
  0 on success, 1 when the work fails (a file cannot be read or written, the
  plug-in cannot load or refuses), 2 for a mistake on the command line
  (unknown option or control, value out of range). An interrupt (SIGINT,
  SIGTERM, SIGHUP) ends the progress bar's line, says "splintra: interrupted"
  (terminated, hung up) and exits with 128 + the signal.
)help";

// A template, not a finished text: render_help() swaps the marker line for the list of shared
// control names, so print it through that function. The marker has to stay on a line of its own,
// at the left edge and directly followed by a newline, because the search includes that newline.
// Some statements describe rules kept in cli/image.cpp and must change together with them: float
// samples outside 0..1 are clipped when they become 16-bit, and the matrix is BT.709 from 720 rows
// up and BT.601 below.
constexpr char kRender[] = R"help(Usage: splintra render IN OUT [options]

Reads the picture or video IN, applies the effect to every frame, and writes
OUT in the format its extension names. OUT is first written to a hidden
temporary file in its folder and renamed into place when complete, so it
never holds half a picture.

Controls (unset controls keep their defaults; 'splintra params' lists them):
  -s, --set NAME=VALUE  set one control; repeat for more. NAME is the control's
                        name as shown by 'splintra params', case ignored.
@SHARED_NAMES@
                        Sliders take whole numbers inside their valid range
                        (a value outside it is an error, never clamped),
                        checkboxes on, off, true, false, 1 or 0, popups a
                        choice, its number or the start of one choice alone,
                        case ignored: "Fill Pattern=Scatter", "Output Mode=2",
                        "Seed Mode=auto". Quote each NAME=VALUE whole.
  --preset FILE         read settings from FILE: one NAME=VALUE per line, as
                        --set takes them, blank lines and # comments ignored;
                        a regular file of at most 1 MB of text.
                        A NAME without a folder that is no file is looked up
                        by name, with or without .txt, in your own presets
                        ($XDG_CONFIG_HOME/splintra/presets, by default
                        ~/.config/splintra/presets), then among the installed
                        ones ("--preset vhs-grain"); 'splintra presets' lists
                        them. Presets and --set count in the order given: the
                        later one wins.

Keys (a control that changes over the frames):
  --set "NAME=V@F,V@F,..."  value V at frame F, keys in frame order, as
                        "Corrupt Amount=0@0,100@12,0@24" (a burst). Between
                        two keys a slider runs in a straight line, rounded to
                        the nearest whole number (halves away from zero:
                        2.5 gives 3, -2.5 gives -3); before the first key and
                        after the last it holds their values. "hold:" before
                        the keys holds each value until the next key:
                        "Seed=hold:7@0,19@6,3@12" changes the seed every six
                        frames. Checkboxes and popups always hold. F is the
                        frame number: --frame N, each frame of --frames, 0
                        with --time.

Time (what the effect sees as the current frame):
  --frame N             render frame N (default 0)
  --fps RATE            frame rate: 25 (default), 29.97, 30000/1001, ...
                        The host's time scale is the rate's numerator and one
                        frame lasts its denominator, so frame N has
                        current_time N x time_step (at 25 fps: N, step 1).
  --time T              raw host current_time instead of --frame
  --time-step S         raw host time_step (default 1 with --time)

Depth:
  --depth 8|16|32       render with 8 bits per channel, deep (16-bit) or
                        32-bit float (f32 is the same as 32). Default: float
                        for float pictures (EXR, float TIFF), deep for others
                        of more than 8 bits per channel, 8-bit otherwise. OUT
                        is written at this depth: float EXR and TIFF keep
                        float samples (an EXR of half floats stays half;
                        --pix-fmt gbrapf32le or gbrapf16le chooses), other
                        formats take float values in 0..1 as 16-bit samples.

Sequences:
  --frames A-B          render frames A to B (both included, A <= B). IN and
                        OUT name the frame number as %d or %0Nd, for instance
                        in_%04d.png for in_0001.png, in_0002.png, ...; write a
                        literal % as %%. An IN without a number is one still
                        rendered at every frame's time. Each frame is rendered
                        at its own time, so "Seed Mode=Auto (frame)" animates.
                        Without --frames a numbered IN renders the frames found
                        in its folder: from the lowest number up to the first
                        one missing (a note says which, and what a gap left
                        out).
  --first-frame N       the host's number for IN's first frame: a sequence's
                        lowest file number found, a video's frame 0. Frames
                        count on from there, and that number sets each frame's
                        time, so the "Auto (frame)" seed, and the frames of
                        keys. By default a sequence's frames go by their file
                        numbers and a video's from 0; hosts count a clip from
                        0, so --first-frame 0 renders a sequence as they do.
                        File names (IN and OUT) keep the file numbers; a
                        still's --frames A-B are rendered as frames A+N to B+N.
  -q, --quiet           draw no progress bar (it is drawn on stderr only when
                        stderr is a terminal) and no notes; a note on stderr
                        names a control set to a value that another control
                        keeps from showing ("Seed" in "Auto (frame)" mode)

Media (read and written through FFmpeg's libraries):
  IN                    a still (PNG, JPEG, TIFF, DPX, OpenEXR, WebP, BMP), a
                        video file (mp4, mov, mkv, webm, avi, ...), a numbered
                        sequence of stills, or - for standard input
  OUT                   png, jpg, tif, dpx, exr, webp, bmp: one picture (or a
                        numbered sequence, one file per frame); mp4 (H.264),
                        mov (ProRes 4444, keeps alpha and 10 bits), mkv and
                        avi (FFV1, lossless), webm (VP9): a video holding
                        every frame. - writes standard output.
  -f, --format EXT      the output format for OUT - (default png; a sequence
                        of stills goes out as one file after another)
  -c, --codec NAME      encoder instead of the format's default (libx264,
                        prores_ks, ffv1, libvpx-vp9, mjpeg, ...)
  --crf N               constant quality for encoders that have it (x264, VP9)
  --quality Q           0 (smallest) to 100 (best) for JPEG, WebP and ProRes
  --pix-fmt NAME        the encoder's sample layout (yuv420p, yuv444p10le, ...);
                        default: the input's own when the encoder takes it
  --png-compression L   zlib level 0-9 of PNG output (default 1: fast)
  --no-audio            leave the input's audio and subtitle streams out; by
                        default they are copied unchanged into a video OUT
  --no-autorotate       render a video's frames as stored. By default a video
                        whose display matrix turns it (a phone's portrait clip)
                        is rendered as shown, turned as ffmpeg turns it, and
                        written upright without the matrix; with this option
                        the matrix goes along into mp4 and mov (the other
                        formats cannot hold it: a note says so)
  --allow-truncated     render a video that ends before its container does (a
                        cut download) and exit 0; without it such an input is
                        named on stderr with the frames expected and rendered,
                        and the render fails (exit 1)
  -j, --jobs N          frames rendered at once (default: one per processor
                        the program may run on, fewer when --max-memory says);
                        the output is the same for every N
  --max-pixels N        refuse pictures of more pixels (default 268435456)
  --max-memory SIZE     memory a video render may hold, in bytes or with K, M
                        or G (default: half the memory available when it
                        starts); fewer frames are rendered at once to stay
                        within it, then, when one at a time leaves no room
                        for the encoder's own choice, the encoder holds
                        fewer frames (a shorter lookahead, fewer threads; a
                        note says so, and its bytes differ); a frame too
                        large even so is refused

  A video's frames are numbered from 0. Frame n is rendered at host time
  n x time_step with time_scale/time_step the stream's frame rate (--fps
  sets another); a frame whose timestamp strays from its number by more
  than half a frame (variable frame rate) gets its timestamp instead.
  --frames A-B picks frames by number. Pictures of at most 8 bits per channel
  render 8-bit, deeper ones (10/12/16-bit video, 16-bit PNG/TIFF, OpenEXR)
  deep; YUV is turned into RGB and back with the stream's own matrix and
  range. RGB pictures (stills, sequences, RGB video) going into YUV (mp4,
  mov, webm) are written in limited range with the BT.709 matrix from 720
  rows up and BT.601 below, the matrix players take for an untagged video of
  that size, and tagged so: matrix bt709 or smpte170m, primaries and
  transfer bt709 (unless the source is tagged otherwise). Metadata, frame
  rate, time base and colour tags (matrix, range, primaries, transfer, HDR's
  bt2020 and PQ included) carry over into mp4, mov, mkv and webm.
  An encoder that takes no odd size in subsampled chroma (libx264 in yuv420p)
  gets the picture without its last column or row, with a note; VP9 and
  FFV1 keep every pixel, as does --pix-fmt yuv444p.
  An input without alpha gives an output without alpha. The effect keeps an
  opaque picture opaque, except "Output Mode" "Corrupt Only", which clears the
  pixels it leaves alone: without alpha those are written as their colour
  (black), with a note; --pix-fmt with alpha (rgba, ...) keeps it. A frame
  range past a video's end renders the frames there are, with a note.

Farm use:
  --frames chunks render independently and together give exactly the whole
  sequence, so separate processes or machines can share a render:
    splintra render clip.mov out_%05d.png --frames 0-499 &
    splintra render clip.mov out_%05d.png --frames 500-999 &

Other:
  -n, --no-overwrite    refuse to start when OUT (any frame of it) exists
  --plugin PATH         load the effect from PATH

Pictures:
  Colours are used as stored: no gamma or colour management, and alpha is not
  premultiplied. Deep pixels hold 0 to 32768 while 16-bit samples hold 0 to
  65535, so they are rescaled each way with rounding to nearest (halves up):
  with the effect off a lossless 8-bit output (PNG, TIFF, BMP, FFV1 RGB)
  comes back exactly and a 16-bit one within one step per channel. Float
  samples are never rounded: with the effect off a float EXR or TIFF comes
  back bit for bit, values above 1 and below 0 included.

Examples:
  splintra render photo.png out.png --set "Block Size=32" --set "Seed=7"
  splintra render photo.png mask.png --set "Output Mode=Show Mask"
  splintra render still.png frame_%03d.png --frames 0-49 \
      --set "Seed Mode=Auto (frame)"
  splintra render deep.png out.png --depth 8
  splintra render plate.exr glitched.exr --set "Corrupt Amount=60"
  splintra render clip.mov glitched.mov --set "Seed Mode=Auto (frame)"
  cat in.png | splintra render - - --format jpg > out.jpg
)help";

// Two usage lines because the command has two forms, listing the controls and saving a preset;
// --force belongs to the second alone. There is no marker in here, so the constant is returned
// directly, and a marker added to it would be printed literally.
constexpr char kParams[] = R"help(Usage: splintra params [--json] [--plugin PATH]
       splintra params --save FILE [--force] [--preset FILE] [--set NAME=VALUE]...

Lists the effect's controls as the host sees them after parameter set-up:
the name 'splintra render --set' takes, type, valid range, slider range,
default, unit and, for popups, the choices with their numbers; beneath each
control, what it does and which other controls it needs.
'splintra help NAME' shows one control.

  --json                print the same as JSON, for scripts (with the index
                        in the host's parameter list and the description)
  --save FILE           write every control as a preset file instead: the
                        defaults, changed by --preset and --set as for
                        render (keys kept as keys). FILE - is stdout. An
                        existing FILE is kept: the command stops instead.
  --force               let --save replace an existing FILE
)help";

// Names the same two preset folders, in the same order, as the --preset entry of the render help,
// so a change of folder or of precedence has to be made in both texts.
constexpr char kPresets[] = R"help(Usage: splintra presets

Lists the presets that --preset finds by name: your own, in
$XDG_CONFIG_HOME/splintra/presets (by default ~/.config/splintra/presets),
then those installed with splintra. Each comes with the first line of its
file, the comment that says what it does. A preset of yours hides an
installed one of the same name.
)help";

// Describes the command that prints the about text; the about text itself comes from the effect
// and is not repeated here, so the two cannot drift apart.
constexpr char kAbout[] = R"help(Usage: splintra about [--plugin PATH]

Prints the effect's about text, as the host shows it.
)help";

// The controls whose display name more than one group uses, as --set
// names them ("Group/Name"), from the table, wrapped into the options'
// column.
std::string shared_names() {
    // Maps a display name to its quoted "Group/Name" forms. The map sorts by name, so controls
    // sharing a name end up side by side in the help, while the forms under one name keep the
    // order of the table. The keys are views into the table's own names, not copies, which is fine
    // for a map that lives no longer than this call.
    std::map<std::string_view, std::vector<std::string>> by_name;
    // The group that the rows being read belong to. The table is flat, with a start row and an end
    // row around each group's controls, so the name has to be carried from row to row.
    std::string_view group;
    for (const params::Row &row : params::kTable) {
        // One level is tracked: a start row replaces the name instead of stacking it, and an end
        // row clears it, so a control that follows a closed group is not listed under that group.
        if (row.kind == params::Kind::GroupStart) group = row.name;
        if (row.kind == params::Kind::GroupEnd) group = {};
        // Comes after the two group tests, so that a row which is no control can still open or
        // close a group before it is skipped.
        if (!row.is_control()) continue;
        // Quotes and comma are made part of the entry. A control Enable in the group RGB Split
        // becomes "RGB Split/Enable", with the comma attached, so the wrapping below cannot part a
        // name from its punctuation.
        std::string q = "\"";
        q.append(group).append("/").append(row.name).append("\",");
        // Entries are gathered for every control, shared or not, because whether a name is used
        // again is known only once the whole table has been read.
        by_name[row.name].push_back(std::move(q));
    }
    // The units of the line wrapping. An entry counts as one word even when it has spaces inside,
    // so a quoted name never breaks across two lines.
    std::vector<std::string> words;
    // A name with a single entry is unambiguous without its group and is left out. With two or
    // more, every form is listed, the first one included, since none of them has a better claim to
    // the bare name.
    for (const auto &[name, qualified] : by_name)
        if (qualified.size() > 1) words.insert(words.end(), qualified.begin(), qualified.end());
    // No shared names means no paragraph at all; render_help() takes the empty string as the sign
    // to drop the marker line. The test has to stand before the next two steps: back() on an empty
    // vector is undefined, and once the introduction is inserted the vector is never empty.
    if (words.empty()) return {};
    // Each entry ends in a comma, so the last one's comma is overwritten with the full stop that
    // closes the sentence.
    words.back().back() = '.';
    // The introduction goes in word by word, so it wraps by the same rule as the names and the
    // first names can follow on its last line.
    words.insert(words.begin(), {"Names", "used", "in", "more", "than", "one", "group", "take", "it", "too:"});
    // 24 is the column where the option descriptions start in the render help: "  -s, --set
    // NAME=VALUE  " is 24 characters long. If that text is moved to another column, change this
    // too. The width of 80 counts the indent, which leaves 56 characters for words.
    constexpr std::size_t kIndent = 24, kWidth = 80;
    const std::string indent(kIndent, ' ');
    // The current line is collected without its indent, which is why the length test adds kIndent
    // separately.
    std::string out, line;
    // Greedy filling: each word goes on the current line if it fits, otherwise that line is
    // written out and the word starts the next one.
    for (const std::string &w : words) {
        // The 1 is the space before the word. With 40 characters on the line, a word of 15 gives
        // 24 + 40 + 1 + 15 = 80 and still fits, while one of 16 gives 81 and wraps. The test for
        // an empty line lets a word longer than 56 characters stand alone and run over the margin;
        // without it an indent with no words would be written first.
        if (!line.empty() && kIndent + line.size() + 1 + w.size() > kWidth) {
            out.append(indent).append(line).append("\n");
            line.clear();
        }
        // The space goes in front of a word and not behind it, so no line ends in a blank.
        if (!line.empty()) line.push_back(' ');
        line.append(w);
    }
    // The loop writes a line out only when the next word does not fit, so the last line is still
    // pending here. It cannot be empty, since there is at least one word. It goes out without a
    // newline, which render_help() adds.
    return out.append(indent).append(line);
}

// Builds the render help on the first call and keeps it. The function-local static is what makes
// the c_str() in help_text() valid after the return; a string returned by value would leave that
// pointer dangling. The language also guarantees that the initialiser runs once, even if two
// threads ask at the same time.
const std::string &render_help() {
    static const std::string text = [] {
        std::string t = kRender;
        // The newline belongs to the mark, so an empty replacement removes the whole line instead
        // of leaving a blank one in the middle of the --set entry.
        const std::string_view mark = "@SHARED_NAMES@\n";
        // Needs the mark to be in kRender: if find() came back with npos, replace() would throw
        // std::out_of_range, and the help could not be printed. The newline taken away with the
        // mark is put back only when there is a paragraph to end. The second call to
        // shared_names() costs little, as this runs once per process.
        t.replace(t.find(mark), mark.size(), shared_names().empty() ? "" : shared_names() + "\n");
        return t;
    }();
    return text;
}

}  // namespace

// Returns the text for a topic, never null. The pointer stays valid until the program ends,
// whichever case is taken.
const char *help_text(Command topic) {
    switch (topic) {
        // The one case that does work before it returns; the others hand out constants.
        case Command::Render: return render_help().c_str();
        case Command::Params: return kParams;
        case Command::Presets: return kPresets;
        case Command::About: return kAbout;
        // This text and the next are declared in their commands' own headers, so whoever changes
        // an option of those commands finds its help beside it.
        case Command::Farm: return kFarmHelp;
        case Command::Frei0rArgs: return kFrei0rArgsHelp;
        // Takes in the remaining values of Command. Because of it the compiler does not warn about
        // an enumerator without a case: a new command shows the general help until a case is added
        // above.
        default: return kGeneral;
    }
}

}  // namespace splintra::cli
