/*
 * Builds the splintra(1) page as one troff string. manual_page() takes the help text of each
 * command and runs it through two line-by-line readers: usage_lines() collects the synopsis and
 * help_sections() turns the rest into troff by looking at indentation. The controls come from the
 * effect itself through controls_troff(), and the fixed blocks are troff already. Layout in the
 * help texts is therefore meaningful: a changed indent or a lost double space changes how a line
 * is set.
 */
#include "cli/manual.h"

#include <cctype>

#include "cli/help.h"
#include "cli/options.h"
#include "cli/params_listing.h"

namespace splintra::cli {

namespace {

// Where an entry's description starts at the latest in the help texts: a
// line of two words set apart by two spaces before that is prose.
constexpr std::size_t kEntryColumn = 16;

// Words of wrapped lines, joined back into one line.
void join(std::string &text, std::string_view words) {
    if (!text.empty()) text += ' ';
    text.append(words);
}

// A line of spaces alone counts as indented over its whole length, so line.substr(indent_of(line))
// is then empty and never out of range. An empty line has indent 0, like text at the left margin.
std::size_t indent_of(std::string_view line) {
    const std::size_t i = line.find_first_not_of(' ');
    return i == std::string_view::npos ? line.size() : i;
}

// One text line of troff: a leading '.' or '\'' would make it a request.
std::string text_line(std::string_view text) {
    const std::string out = roff_text(text);
    // The test runs on the escaped text, where '.' and '\'' are unchanged. Empty text also gets
    // "\&", because a bare empty line would make troff add vertical space.
    return (out.empty() || out[0] == '.' || out[0] == '\'' ? "\\&" : "") + out + "\n";
}

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// can hold for bytes outside ASCII.
bool has(std::string_view word, int (*kind)(int)) {
    for (const char c : word)
        if (kind(static_cast<unsigned char>(c))) return true;
    return false;
}

// An option's or a command's words: names bold, placeholders (capitals) italic.
std::string term_troff(std::string_view term) {
    std::string out;
    while (!term.empty()) {
        const std::size_t space = term.find(' ');
        // Words must be set apart by single spaces, since word.front() below needs a word that is
        // not empty. help_sections() cuts its terms at the first double space, which keeps to
        // this.
        const std::string_view word = term.substr(0, space);
        term.remove_prefix(space == std::string_view::npos ? term.size() : space + 1);
        // Placeholder is tested before name, and a word that is neither stays plain. "--jobs N"
        // becomes "\fB\-\-jobs\fR \fIN\fR", while "[--json]" starts with a bracket, has no
        // capitals and is left in roman.
        const bool placeholder = has(word, ::isupper) && !has(word, ::islower);
        const bool name = word.front() == '-' || std::islower(static_cast<unsigned char>(word.front()));
        const std::string text = roff_text(word);
        out += (out.empty() ? "" : " ") + (placeholder ? "\\fI" + text + "\\fR" : name ? "\\fB" + text + "\\fR" : text);
    }
    return out + "\n";
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The body must be troff already; the title is plain text. upper() has to run before roff_text(),
// or the escape "\e" would turn into "\E".
std::string section(std::string_view title, std::string_view body) {
    return ".SH \"" + roff_text(upper(title)) + "\"\n" + std::string(body);
}

// Each control as `splintra help NAME` describes it, by group.
std::string controls_troff(const host::Effect &fx) {
    std::string out =
        ".PP\nWhat " + roff_text("splintra params") + " lists: every control of the effect, set with\n" +
        ".BR \\-\\-set \" NAME=VALUE\" .\n";
    std::string group = "\n";  // no title matches it, so the first control opens its group
    for (const host::ParamInfo &p : fx.params()) {
        if (!p.is_control()) continue;
        // Compares with the control just before, so a group whose controls are not adjacent gets a
        // heading for each run of them.
        if (p.group != group) {
            group = p.group;
            out += ".SS \"" + roff_text(group.empty() ? "Outside the groups" : group) + "\"\n";
        }
        const std::string name = fx.unambiguous_name(p.index);
        const std::string help = control_help(fx, name);
        out += ".TP\n\\fB" + roff_text(name) + "\\fR\n";
        // Below the name: paragraphs of wrapped lines, each indented.
        std::string paragraph;
        bool first = true;
        // The first paragraph belongs directly to the .TP name; later ones need .IP to keep the
        // same indent, as .PP would go back to the margin.
        auto flush = [&] {
            if (paragraph.empty()) return;
            out += (first ? "" : ".IP\n") + text_line(paragraph);
            first = false;
            paragraph.clear();
        };
        std::string_view rest = help;
        // Drops the first line of the help. Without a newline, find() gives npos and adding 1
        // wraps to 0, so nothing is removed and a one-line help is kept whole.
        rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            const std::string_view words = line.substr(indent_of(line));
            if (words.empty() || words.rfind("choices:", 0) == 0) flush();  // the choices have lines of their own
            if (!words.empty()) join(paragraph, words);
        }
        flush();
    }
    return out;
}

// Goes into the page as it stands, without roff_text(), so its hyphens are escaped by hand. It has
// no .SH of its own because it continues the description.
constexpr char kFrei0r[] = R"roff(.PP
The same effect ships as the frei0r filter
.IR splintra.so ,
installed in
.I lib/frei0r\-1/
where ffmpeg
.RB ( "\-vf frei0r=filter_name=splintra" ),
MLT (melt, Kdenlive, Shotcut) and GStreamer
.RB ( frei0r\-filter\-splintra )
find it, with the descriptions Kdenlive and Shotcut show in
.I share/kdenlive/effects/frei0r_splintra.xml
and
.IR share/shotcut/qml/filters/splintra/ .
Its parameters are the controls of CONTROLS below, in the same order, then
.BR "Frame Time" ,
the clip's frame rate, with which frame N renders exactly as
.B splintra render \-\-frame
N does;
.B splintra frei0r\-args
prints the values for each host.
)roff";

constexpr char kEnvironment[] = R"roff(.TP
.B XDG_CONFIG_HOME
An absolute path: your own presets are in its
.I splintra/presets/
folder.
.TP
.B HOME
Without XDG_CONFIG_HOME, your own presets are in
.IR ~/.config/splintra/presets/ .
)roff";

std::string files_troff() {
    // The directory and file name macros must be string literals, as they are joined with "/" at
    // compile time.
    return ".TP\n.I " + roff_text(SPLINTRA_PLUGIN_DIR_FROM_BIN "/" SPLINTRA_PLUGIN_FILE_NAME) +
           "\nThe plug-in, relative to the program's folder\n.RI ( /usr/lib/splintra/\n"
           "in the package), or beside the program in a build folder.\n"
           ".TP\n.I " + roff_text(SPLINTRA_PRESETS_DIR_FROM_BIN "/*.txt") +
           "\nThe presets that ship with the program, relative to its folder\n.RI ( /usr/share/splintra/presets/\n"
           "in the package).\n"
           ".TP\n.I " + roff_text("$XDG_CONFIG_HOME/splintra/presets/*.txt") +
           "\nYour own presets, found by name before the shipped ones;\n"
           ".I " + roff_text("~/.config/splintra/presets/") + "\nwhen XDG_CONFIG_HOME is not set.\n";
}

}  // namespace

// Apply it once to plain text: a second pass would escape the backslashes it added, turning "\-"
// into "\e\-". It does nothing about a leading '.' or '\''; text_line() handles those.
std::string roff_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

// A "Usage: " line at the margin opens the block and the next line with indent 0, an empty one
// included, closes it. "Usage: splintra params FILE" followed by an indented "[--json]" gives the
// single entry "splintra params FILE [--json]".
std::vector<std::string> usage_lines(std::string_view help) {
    std::vector<std::string> out;
    bool usage = false;
    while (!help.empty()) {
        const std::size_t end = help.find('\n');
        const std::string_view line = help.substr(0, end);
        help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
        const std::string_view words = line.substr(indent_of(line));
        if (line.rfind("Usage: ", 0) == 0) usage = true;
        else if (indent_of(line) == 0) usage = false;
        if (!usage || words.empty()) continue;
        const std::string_view command = words.rfind("Usage: ", 0) == 0 ? words.substr(7) : words;
        // A line that starts no command goes on with the one before.
        if (command.rfind("splintra", 0) != 0 && !out.empty()) out.back().append(" ").append(command);
        else out.emplace_back(command);
    }
    return out;
}

// Starts with one untitled section, so out.back() is valid from the first line on. At most one
// kind of block is pending at a time: a paragraph, an entry (term and text) or literal lines. Each
// branch flushes the other kinds before adding its own, which keeps the output in the order of the
// input.
std::vector<HelpSection> help_sections(std::string_view help) {
    std::vector<HelpSection> out(1);
    std::string paragraph, term, text;
    std::vector<std::string_view> literal;
    auto flush = [&] {
        // Looked up at each call, since push_back() on out may move the sections. For the same
        // reason of order, a heading flushes before it adds its section, so pending text stays
        // under the old title.
        std::string &troff = out.back().troff;
        if (!paragraph.empty()) troff += ".PP\n" + text_line(paragraph);
        if (!term.empty()) troff += ".TP\n" + term_troff(term) + text_line(text);
        if (!literal.empty()) {
            troff += ".PP\n.RS 4\n.nf\n";
            for (const std::string_view l : literal) troff += text_line(l);
            troff += ".fi\n.RE\n";
        }
        paragraph.clear();
        term.clear();
        text.clear();
        literal.clear();
    };
    bool usage = false;
    while (!help.empty()) {
        const std::size_t end = help.find('\n');
        const std::string_view line = help.substr(0, end);
        help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
        const std::size_t indent = indent_of(line);
        const std::string_view words = line.substr(indent);
        // A heading stands alone; a line of prose ending in ':' goes on at the left margin.
        const std::string_view next = help.substr(0, help.find('\n'));
        const bool heading = indent == 0 && !words.empty() && words.back() == ':' &&
                             (next.empty() || next.front() == ' ');
        if (line.rfind("Usage: ", 0) == 0 || (usage && indent > 0 && !words.empty())) {
            usage = true;  // the synopsis comes from usage_lines()
            continue;
        }
        usage = false;
        if (words.empty()) {
            flush();
        } else if (heading) {
            flush();
            out.push_back({std::string(words.substr(0, words.size() - 1)), {}});
        } else if (indent == 0) {
            if (!term.empty() || !literal.empty()) flush();
            join(paragraph, words);
        } else if (out.back().title.rfind("Example", 0) == 0) {
            if (!paragraph.empty() || !term.empty()) flush();
            // Takes off the two columns the help text indents by and keeps deeper indents. Example
            // lines must therefore be indented by at least two spaces, or their first character is
            // lost.
            literal.push_back(line.substr(2));
        } else if (!term.empty() && indent >= kEntryColumn) {
            join(text, words);
        } else if (indent >= 4) {
            if (!paragraph.empty() || !term.empty()) flush();
            literal.push_back(line.substr(2));
        } else {
            const std::size_t gap = words.find("  ");
            // With "  --jobs N" and eight spaces before "what it does", gap is 8 and start is 16;
            // adding the indent of 2 gives column 18, so it is an entry. With three spaces the
            // description would start at column 13 and the line would be prose.
            const std::size_t start = gap == std::string_view::npos ? gap : words.find_first_not_of(' ', gap);
            if (start != std::string_view::npos && indent + start >= kEntryColumn) {
                flush();
                term = words.substr(0, gap);
                text = words.substr(start);
            } else {
                if (!term.empty() || !literal.empty()) flush();
                join(paragraph, words);
            }
        }
    }
    flush();
    return out;
}

std::string manual_page(const host::Effect &fx, std::string_view version) {
    std::string out = ".\\\" Written by splintra_manual from the program's help texts; edit those instead.\n";
    out += ".TH SPLINTRA 1 \"\" \"Splintra " + roff_text(version) + "\" \"User Commands\"\n";
    out += ".ad l\n.nh\n";  // option names and values neither stretched nor hyphenated
    out += ".SH NAME\nsplintra \\- block\\-corruption and glitch effect for pictures, image sequences and video\n";
    out += ".SH SYNOPSIS\n";
    const std::vector<Command> commands = every_command();
    for (const Command c : commands)
        for (const std::string &line : usage_lines(help_text(c))) out += term_troff(line) + ".br\n";

    // The general help's sections in its order, but the exit status and the
    // examples near the end, where manual pages have them.
    std::string exit_status, examples;
    for (const HelpSection &s : help_sections(help_text(Command::None))) {
        // help_sections() puts the untitled section first even when it is empty, so the
        // description and the frei0r text follow the synopsis.
        if (s.title.empty()) out += section("Description", s.troff) + kFrei0r;
        else if (s.title.rfind("Exit", 0) == 0) exit_status += section(s.title, s.troff);
        else if (s.title.rfind("Example", 0) == 0) examples += section(s.title, s.troff);
        else out += section(s.title, s.troff);
    }
    for (const Command c : commands) {
        if (c == Command::Help) continue;  // the general help, above
        for (const HelpSection &s : help_sections(help_text(c))) {
            // The untitled part opens the command's own .SH, and its titled parts become .SS below
            // it. A command's examples or exit status therefore stay with that command, unlike
            // those of the general help.
            if (s.title.empty()) out += section(std::string("splintra ") + command_name(c), s.troff);
            else out += ".SS \"" + roff_text(s.title) + "\"\n" + s.troff;
        }
    }
    out += section("Controls", controls_troff(fx));
    out += exit_status;
    out += section("Environment", kEnvironment);
    out += section("Files", files_troff());
    out += examples;
    out += section("See also", ".BR ffmpeg (1),\n.BR melt (1),\n.BR gst\\-launch\\-1.0 (1)\n");
    return out;
}

}  // namespace splintra::cli
