/*
 * Turns the command line into an Options value and holds the help text. parseOptions walks the
 * arguments once: each name is brought to its long form, then looked up in a table of flags, which
 * set a bool, or a table of valued options, whose handlers check the text and store it. Rules that
 * involve several options wait until the walk is over, so options may come in whatever order. Bad
 * input leaves as a UsageError, and no half-filled Options reaches the caller.
 */
#include "tools/cli/Options.h"

#include "tools/cli/Closest.h"
#include "tools/farm/Assemble.h"
#include "tools/media/Colour.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace zarvik::tool {

// The defaults quoted in this text are plain words, not taken from the code. The clip size
// 640x360, its length 48 and the pixel limit 67108864 (1 << 26) repeat initialisers in Options,
// and limits such as 0 < S <= 1 repeat checks in the handlers, so change both places together.
const char *usageText() {
  return R"(usage: zarvik-render [options] -o OUTPUT
Renders a clip through the Zarvik plug-in.

Input and output:
  -i, --input SOURCE     image sequence (shot.%04d.png or shot.####.png, also
                         .exr), a single image, a video file, or "-" for a
                         stream (Matroska, nut or y4m) on standard input; without
                         it, the built-in synthetic clip
  -o, --output TARGET    image sequence pattern, a folder (frames are written as
                         frame.%04d.png inside; a name without an extension is a
                         folder), a video file, or "-" for a Matroska stream on
                         standard output
      --size WxH         size of the built-in clip (640x360)
      --length N         frames of the built-in clip (48)
      --frames A-B       render only frames A to B (A:B also works; A- runs to the
                         end); ends beyond the clip are clamped, with a note
      --from S, --to S   render only the frames from S to S seconds (the first
                         frame at or after S, the last before the end time)
      --start-number N   number of the first frame of a sequence output (the
                         frame's own number: the input's numbering, else 0)
      --fps RATE         frame rate of an image sequence or the built-in clip
                         (24); refused for a video input, whose frames keep
                         their own timestamps
      --codec NAME       video encoder for a video output (FFmpeg's names)
      --pix-fmt FORMAT   the encoder's pixel format (H.264: yuv420p; lossless
                         .mkv: the source's depth, alpha only when present)
      --crf N            the encoder's quality (H.264: 16)
      --ffmpeg-args "A B"  more encoder options as pairs, split at spaces
                         ("-preset slow -metadata title=X"; never through a shell)
      --no-audio         leave out the audio of a video input
      --depth 8|16       bits per sample of PNG output (the source's: 16 for a
                         source deeper than 8 bits, else 8)
      --input-colour C   how video that does not tag its colour is read: bt709,
                         bt601, bt470bg or bt2020, with -full for full range
                         (e.g. bt709-full); untagged video is otherwise read
                         as bt601
      --ignore-errors    render the frames of a truncated or damaged video that
                         can be read, with a warning, instead of failing
      --max-pixels N     refuse input images larger than N pixels (67108864)
  -y, --overwrite        replace existing output files
      --skip-existing    keep the frames of a sequence output that are already
                         whole, and a video output that already holds every
                         frame; render only the rest
Effect:
      --look NAME        press Apply Look with this starting look
      --set NAME=VALUE   set a parameter; keys as VALUE@FRAME,VALUE@FRAME,...
      --mutate N         press Mutate N times (after the look and the settings)
      --scale S          render scale (proxy), 0 < S <= 1
      --threads N        frames rendered at once (every core this process may use:
                         affinity, cgroup quota, SLURM_CPUS_PER_TASK)
      --bundle PATH      the plug-in bundle (else the one built beside this
                         program, OFX_PLUGIN_PATH, /usr/OFX/Plugins)
Farms:
      --chunks N, --chunk K  render only the K-th (1 to N) of N equal parts of the
                         range, computed the same on every machine
      --probe            the clip's frames, rate, duration, streams and colour,
                         and the history window of the settings (--json: as JSON)
      --progress json    JSON lines on standard error: a start line, one line
                         per frame (with fps and seconds left), notes and
                         warnings, and a summary at the end
      --progress-file F  the JSON lines appended to F instead
      --assemble PATTERN join the chunk videos PATTERN (%d: the chunk number,
                         1 to --chunks; %s: the part's frame range, A-B) into
                         -o without re-encoding, with the sound of -i; every
                         chunk must be there and whole, and parts named by
                         ranges must hold every frame of the range once
Other:
      --contact-sheet FILE  one frame with each look, tiled into one PNG
      --frame N          the frame of the contact sheet (inside the first burst)
      --list-params      the parameters, grouped as the plug-in describes them
      --list-looks       the starting looks
      --json             the lists and the probe as JSON
      --stats            print how many source frames were held at most and the
                         time per frame of each stage (decode, convert, render,
                         convert, encode)
  -q, --quiet            no notes and no summary line, only errors
      --version          the program's version
  -h, --help             this text

Exit codes: 0 done, 1 other failure, 2 usage, 3 input unreadable (or a chunk
missing), 4 output exists, 5 disk full or write error, 6 out of memory,
7 plug-in missing or refused, 130 and 143 stopped by SIGINT and SIGTERM.
)";
}

namespace {

// Reads a decimal whole number between minimum and maximum, both included, and throws a UsageError
// that names the option otherwise.
int toInt(const std::string &option, const std::string &text, int minimum, int maximum) {
  char *end = nullptr;
  // strtol reports overflow only through errno and never clears it, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The end pointer must have reached the terminator, so "12x" and "1.5" are refused rather than
  // read as 12 and 1. Empty text needs its own test because strtol stops at its terminator too.
  // The range is checked while v is still a long, which is what makes the cast to int below
  // lossless.
  if (text.empty() || *end != '\0' || errno != 0 || v < minimum || v > maximum)
    throw UsageError(option + " expects a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not \"" + text + "\"");
  return int(v);
}

// The counterpart of toInt for fractions. It sets no range; callers add their own.
double toDouble(const std::string &option, const std::string &text) {
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan" and turns an overflow such as 1e999 into infinity, so
  // isfinite is what keeps these out of the options.
  if (text.empty() || *end != '\0' || !std::isfinite(v))
    throw UsageError(option + " expects a number, not \"" + text + "\"");
  return v;
}

// Splits at the first lower-case x: "1920x1080" gives 1920 and 1080. In "640x360x2" the second
// part is "360x2", which toInt refuses.
void parseSize(const std::string &text, Options &o) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError("--size expects WIDTHxHEIGHT, e.g. 640x360");
  o.width = toInt("--size", text.substr(0, x), 1, 16384);
  o.height = toInt("--size", text.substr(x + 1), 1, 16384);
}

void parseFrames(const std::string &text, Options &o) {
  // The search starts at the second character so that a leading minus stays part of the first
  // number. "-5-10" splits at index 2 into -5 and 10, "-10:-5" splits at the colon, and "-5" has
  // no separator and means that single frame.
  const std::size_t dash = text.find_first_of("-:", 1);
  if (dash == std::string::npos) {
    o.first = o.last = toInt("--frames", text, -1000000, 1000000);
  } else {
    o.first = toInt("--frames", text.substr(0, dash), -1000000, 1000000);
    // "10-" leaves the end open. The reset matters when --frames is given twice, since the earlier
    // one may have set last.
    o.last.reset();
    if (dash + 1 < text.size())
      o.last = toInt("--frames", text.substr(dash + 1), -1000000, 1000000);
  }
  // Both branches above set first, so it can be read here without a test; last may be open.
  if (o.last && *o.first > *o.last)
    throw UsageError("--frames: the first frame comes after the last");
}

void parseRate(const std::string &text, Options &o) {
  // A rate is one number or a fraction: "30000/1001" divides to about 29.97. The quotient serves
  // only the range check.
  const std::size_t slash = text.find('/');
  const double v = slash == std::string::npos ? toDouble("--fps", text)
                                              : toDouble("--fps", text.substr(0, slash)) /
                                                    toDouble("--fps", text.substr(slash + 1));
  // Written as a negated comparison so that NaN fails as well: "0/0" gives NaN and is caught by
  // the first half, "24/0" gives infinity and is caught by the second.
  if (!(v >= 0.001) || v > 1000)
    throw UsageError("--fps expects a rate from 0.001 to 1000, e.g. 24 or 30000/1001");
  // The text is kept rather than the quotient, so a fraction such as 30000/1001 stays exact.
  o.rate = text;
}

void parseSetting(const std::string &text, Options &o) {
  // Only the first equals sign separates, so the value may contain more of them. Both sides must
  // be non-empty.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw UsageError("--set expects NAME=VALUE, not \"" + text + "\"");
  // Settings pile up in the order given, and a name that is set twice is kept twice.
  o.settings.push_back({text.substr(0, eq), text.substr(eq + 1)});
}

// Seconds as a number ("2.5") or as [H:]M:S ("1:02.5").
double toSeconds(const std::string &option, const std::string &text) {
  double total = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? colon : colon - start);
    total = total * 60 + toDouble(option, part);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // The limit applies to the sum, not to the single parts, so "90:00" is fine and means 5400
  // seconds.
  if (!(total >= 0) || total > 1e7)
    throw UsageError(option + " expects seconds (2.5 or 1:02.5), not \"" + text + "\"");
  return total;
}

void parseFfmpegArgs(const std::string &text, Options &o) {
  std::size_t start = 0;
  // Skipping to the next non-blank first means that runs of spaces and tabs yield no empty words.
  // Quotes have no meaning here, so a word cannot contain a space.
  while ((start = text.find_first_not_of(" \t", start)) != std::string::npos) {
    const std::size_t end = text.find_first_of(" \t", start);
    o.ffmpegArgs.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    // After the last word end is npos. Searching from npos finds nothing, which ends the loop.
    start = end;
  }
}

using Handler = std::function<void(const std::string &, Options &)>;

// Maps the long name of each option that takes a value to the handler that checks and stores it.
// The table is built on the first call and then shared. A repeated option overwrites its earlier
// value, except --set and --ffmpeg-args, which append. An option added here is also offered as a
// suggestion by unknownOption.
const std::map<std::string, Handler> &valueOptions() {
  static const std::map<std::string, Handler> table = {
      {"--input", [](const std::string &v, Options &o) { o.input = v; }},
      {"--output", [](const std::string &v, Options &o) { o.output = v; }},
      {"--bundle", [](const std::string &v, Options &o) { o.bundle = v; }},
      {"--look",
       [](const std::string &v, Options &o) {
         // An empty look stands for "no look given" in Options, so "--look=" is refused instead of
         // being silently ignored.
         if (v.empty())
           throw UsageError("--look expects a look's name or number (see --list-looks)");
         o.look = v;
       }},
      {"--contact-sheet", [](const std::string &v, Options &o) { o.contactSheet = v; }},
      {"--codec", [](const std::string &v, Options &o) { o.codec = v; }},
      {"--pix-fmt", [](const std::string &v, Options &o) { o.pixFmt = v; }},
      {"--crf", [](const std::string &v, Options &o) { o.crf = toInt("--crf", v, 0, 63); }},
      {"--ffmpeg-args", parseFfmpegArgs},
      {"--from", [](const std::string &v, Options &o) { o.from = toSeconds("--from", v); }},
      {"--to", [](const std::string &v, Options &o) { o.to = toSeconds("--to", v); }},
      {"--start-number",
       [](const std::string &v, Options &o) {
         // Unlike frame numbers in --frames, the first number of a sequence may not be negative.
         o.startNumber = toInt("--start-number", v, 0, 100000000);
       }},
      {"--max-pixels", [](const std::string &v,
                          Options &o) { o.maxPixels = toInt("--max-pixels", v, 1, 1 << 28); }},
      {"--size", parseSize},
      {"--length",
       [](const std::string &v, Options &o) { o.length = toInt("--length", v, 1, 1000000); }},
      {"--frames", parseFrames},
      {"--frame",
       [](const std::string &v, Options &o) { o.frame = toInt("--frame", v, -1000000, 1000000); }},
      {"--fps", parseRate},
      {"--input-colour",
       [](const std::string &v, Options &o) {
         // The name is only tested here; the text itself is stored and travels on to the reader
         // through inputDescription.
         if (!namedColour(v))
           throw UsageError("--input-colour expects bt709, bt601, bt470bg or bt2020, each "
                            "optionally with -full, not \"" +
                            v + "\"");
         o.inputColour = v;
       }},
      {"--scale",
       [](const std::string &v, Options &o) {
         o.scale = toDouble("--scale", v);
         if (!(o.scale > 0 && o.scale <= 1))
           throw UsageError("--scale expects a value above 0 and at most 1");
       }},
      {"--set", parseSetting},
      {"--mutate",
       [](const std::string &v, Options &o) { o.mutate = toInt("--mutate", v, 0, 100000); }},
      {"--threads",
       [](const std::string &v, Options &o) { o.threads = toInt("--threads", v, 1, 256); }},
      {"--chunks",
       [](const std::string &v, Options &o) { o.chunks = toInt("--chunks", v, 1, 1000000); }},
      {"--chunk",
       [](const std::string &v, Options &o) { o.chunk = toInt("--chunk", v, 1, 1000000); }},
      {"--progress",
       [](const std::string &v, Options &o) {
         // JSON is the one format, yet the word is required; an empty progress in Options means
         // that none was asked for.
         if (v != "json") throw UsageError("--progress expects json");
         o.progress = v;
       }},
      {"--progress-file",
       [](const std::string &v, Options &o) {
         // A file implies JSON progress, so --progress json need not be given as well. Both
         // handlers store the same word, so their order does not matter.
         o.progress = "json";
         o.progressFile = v;
       }},
      {"--assemble", [](const std::string &v, Options &o) { o.assemble = v; }},
      {"--depth",
       [](const std::string &v, Options &o) {
         o.depth = toInt("--depth", v, 8, 16);
         // toInt can only check a range, so 9 to 15 get through it and are refused here.
         if (o.depth != 8 && o.depth != 16) throw UsageError("--depth expects 8 or 16");
       }},
  };
  return table;
}

// Options without a value, each mapped to the bool member it switches on. A flag can only be set
// to true, so giving it twice changes nothing.
const std::map<std::string, bool Options::*> &flagOptions() {
  static const std::map<std::string, bool Options::*> table = {
      {"--overwrite", &Options::overwrite},  {"--skip-existing", &Options::skipExisting},
      {"--probe", &Options::probe},          {"--list-params", &Options::listParams},
      {"--list-looks", &Options::listLooks}, {"--stats", &Options::stats},
      {"--quiet", &Options::quiet},          {"--json", &Options::json},
      {"--no-audio", &Options::noAudio},     {"--ignore-errors", &Options::ignoreErrors},
      {"--version", &Options::version},      {"--help", &Options::help},
  };
  return table;
}

// Short names are translated once, here, so both tables need only long names. The match is exact:
// "-i" is known, but "-ifile" comes back as it is and ends up as an unknown option.
std::string longName(const std::string &arg) {
  if (arg == "-i") return "--input";
  if (arg == "-o") return "--output";
  if (arg == "-h") return "--help";
  if (arg == "-y") return "--overwrite";
  if (arg == "-q") return "--quiet";
  return arg;
}

// "unknown option "--loook" (closest: --look; see --help)".
std::string unknownOption(const std::string &given, const std::string &name) {
  // Candidates come from both tables, so suggestions are always long names.
  std::vector<std::string> names;
  for (const auto &entry : valueOptions())
    names.push_back(entry.first);
  for (const auto &entry : flagOptions())
    names.push_back(entry.first);
  std::string hint;
  // Only something that starts with two dashes is compared; a stray word or a short option gets
  // just the pointer to --help. The message quotes the whole argument as typed, while the
  // comparison uses the name without its "=value".
  if (name.rfind("--", 0) == 0)
    for (const std::string &n : closestNames(name, names, 1))
      hint += "closest: " + n + "; ";
  return "unknown option \"" + given + "\" (" + hint + "see --help)";
}

} // namespace

// Expects the arguments without the program's name, since the first element is already parsed as
// an option. Nothing acts on --help or --version here: they are flags like the others, and a
// mistake elsewhere on the line still throws.
Options parseOptions(const std::vector<std::string> &arguments) {
  Options o;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = longName(arguments[i]);
    std::optional<std::string> value;
    const std::size_t eq = name.find('=');
    // Only long options accept "=value". The first equals sign ends the name, so "--set=gain=2"
    // gives the name --set and the value "gain=2". "--output=" carries an empty value, which is
    // not the same as a missing one.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (const auto flag = flagOptions().find(name); flag != flagOptions().end()) {
      // "--quiet=1" is an error, so that nobody expects "--quiet=0" to switch something off.
      if (value) throw UsageError(name + " takes no value");
      o.*(flag->second) = true;
      continue;
    }
    const auto handler = valueOptions().find(name);
    if (handler == valueOptions().end()) throw UsageError(unknownOption(arguments[i], name));
    if (!value) {
      if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
      // The next argument is taken whatever it looks like, which is what lets "--frames -5" and
      // "--input -" work. Advancing i keeps it from being parsed again as an option.
      value = arguments[++i];
    }
    handler->second(*value, o);
  }
  // From here on the checks concern combinations, and they must follow the loop because either
  // option may come first.
  if (o.from && o.to && *o.from >= *o.to) throw UsageError("--from must come before --to");
  if ((o.from || o.to) && (o.first || o.last))
    throw UsageError("give a range with --frames or with --from/--to, not both");
  if (o.chunk && !o.chunks) throw UsageError("--chunk K needs --chunks N");
  // Both are 0 when not given, which passes. With --chunks 4, the chunks 1 to 4 pass and 5 is
  // refused.
  if (o.chunk > o.chunks) throw UsageError("--chunk expects a number from 1 to --chunks");
  // Without --chunk the number of chunks has a use only when joining them or when listing them
  // with --probe.
  if (o.chunks && !o.chunk && o.assemble.empty() && !o.probe)
    throw UsageError("--chunks N renders one chunk: give --chunk K (or --assemble, --probe)");
  // A pattern gets its parts either from ranges in the file names or by counting from 1 to
  // --chunks. This check and the next make sure exactly one of the two is given.
  if (!o.assemble.empty() && namesRanges(o.assemble) && o.chunks)
    throw UsageError("--assemble with %s takes the parts' frame ranges from their names: "
                     "leave out --chunks");
  if (!o.assemble.empty() && !namesRanges(o.assemble) && !o.chunks)
    throw UsageError("--assemble needs --chunks N (or %s for parts named by their frame ranges)");
  // The two disagree about a file that is already whole: one replaces it, the other keeps it.
  if (o.overwrite && o.skipExisting)
    throw UsageError("give --overwrite or --skip-existing, not both");
  return o;
}

} // namespace zarvik::tool
