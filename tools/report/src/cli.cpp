#include "report/cli.h"

#include "report/baseline.h"
#include "report/formats.h"
#include "report/parser.h"
#include "report/summary.h"

namespace kavra::report {
namespace {

constexpr std::size_t kMaxShownErrors = 20;

bool parse_format(const std::string& value, Format& format) {
    if (value == "text") format = Format::Text;
    else if (value == "json") format = Format::Json;
    else if (value == "sarif") format = Format::Sarif;
    else return false;
    return true;
}

bool parse_dump_bytes(const std::string& value, std::optional<std::size_t>& limit) {
    if (value == "all") {
        limit.reset();
        return true;
    }
    if (value.empty() || value.size() > 12) return false;
    std::size_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    limit = n;
    return true;
}

// Returns an error message, empty on success.
std::string apply_option(const std::string& name, const std::string& value, Options& o) {
    if (name == "--format") {
        if (!parse_format(value, o.format)) return "unknown format '" + value + "' (text, json or sarif)";
    } else if (name == "--dump-bytes") {
        if (!parse_dump_bytes(value, o.dump_bytes)) return "--dump-bytes takes a number or 'all'";
    } else if (name == "--baseline") {
        o.baseline = value;
    } else if (name == "--path-prefix") {
        o.path_prefix = value;
    } else {
        o.write_baseline = value;
    }
    return {};
}

bool takes_value(const std::string& name) {
    return name == "--format" || name == "--dump-bytes" || name == "--baseline" ||
           name == "--write-baseline" || name == "--path-prefix";
}

std::string apply_positional(const std::string& arg, Options& o, bool& have_input) {
    if (have_input) return "only one report file may be given";
    o.input = arg;
    have_input = true;
    return {};
}

void append_diagnostics(std::string& err, const std::string& name,
                        const std::vector<Diagnostic>& errors, const char* kind = "error") {
    std::size_t shown = 0;
    for (const Diagnostic& d : errors) {
        if (shown++ == kMaxShownErrors) break;
        err += name + ":" + std::to_string(d.line) + ": " + kind + ": " + d.message + "\n";
    }
    if (errors.size() > kMaxShownErrors) {
        err += name + ": " + std::to_string(errors.size() - kMaxShownErrors) + " more " + kind + "s\n";
    }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string render(const Options& options, const Summary& summary, const std::vector<Block>& blocks) {
    switch (options.format) {
    case Format::Json: return format_json(summary, blocks);
    case Format::Sarif: return format_sarif(summary, blocks);
    case Format::Text: break;
    }
    TextOptions text;
    text.dump_bytes = options.dump_bytes;
    return format_text(summary, blocks, text);
}

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& args) {
    ParsedArgs result;
    Options& o = result.options;
    bool have_input = false;
    for (std::size_t i = 0; i < args.size() && result.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-" || arg.empty() || arg[0] != '-') {
            result.error = apply_positional(arg, o, have_input);
        } else if (arg == "--") {
            o.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            if (o.program.empty()) result.error = "'--' must be followed by the program to run";
            else if (have_input) result.error = "give a report file or a program to run, not both";
            break;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--count-null") {
            o.count_null = true;
        } else {
            std::size_t eq = arg.find('=');
            std::string name = arg.substr(0, eq);
            if (!takes_value(name)) {
                result.error = "unknown option '" + name + "'";
            } else if (eq != std::string::npos) {
                result.error = apply_option(name, arg.substr(eq + 1), o);
            } else if (i + 1 < args.size()) {
                result.error = apply_option(name, args[++i], o);
            } else {
                result.error = name + " needs a value";
            }
        }
    }
    return result;
}

std::string usage_text() {
    return R"usage(Usage: kavra-report [options] [REPORT]
       kavra-report [options] -- PROGRAM [ARGS...]

Summarizes the leak report kavra writes when the program unloads. Reads
REPORT, or standard input when REPORT is omitted or "-". Other output mixed
into the report is ignored; LF, CRLF and CR CR LF line ends are accepted,
and so are UTF-8 and UTF-16 files with a byte order mark.

With "-- PROGRAM ARGS...", runs PROGRAM and reads the report it writes (its
standard error on Linux, its debugger output on Windows); the rest of its
output passes through. Exits 3 when PROGRAM does not end with status 0.

Options:
  --format text|json|sarif  output format (default text)
  --dump-bytes N|all        bytes of each site's first block shown in text
                            output (default 64, 0 for none)
  --baseline FILE           known leaks; sites listed there do not fail; a
                            missing FILE is read as empty (with a note)
  --write-baseline FILE     write the current sites as a baseline
  --path-prefix DIR         show sites under DIR relative to it (baselines
                            then name them that way too)
  --count-null              count null records as leaks (see below)
  -h, --help                show this help
  --version                 show the version

Sites are written FILE:LINE and listed by bytes, then blocks, most first;
ties go by file name and line. Every leaked block counts as one block. A
block whose recorded size is zero or negative counts as 0 bytes and has no
data rows. A record at address 0 with size 0 or less holds no memory (a
zero-size request answered with null): it is listed apart and does not
fail the run, unless --count-null is given.

Baseline file: one site per line, "file(line)" to accept any number of
blocks there, or "file(line) N" to accept at most N. Blank lines and lines
starting with '#' are ignored. A file name starting with '#', '%' or a blank
is written with that first byte as %XX, e.g. "%23tmp.c(3)".

Exit status:
  0  no leaks, or only known ones
  1  new leaks: a site missing from the baseline, or over its block count
  2  unreadable or malformed report or baseline, or bad usage; a malformed
     report prints only errors (FILE:LINE: error: ...) and no totals
  3  PROGRAM could not start, was killed, crashed or exited with a status
     other than 0
)usage";
}

std::string version_text() { return std::string("kavra-report ") + KAVRA_TOOL_VERSION + "\n"; }

std::string strip_path_prefix(const std::string& file, const std::string& prefix) {
    std::size_t n = prefix.size();
    while (n > 0 && is_separator(prefix[n - 1])) --n;
    if (n == 0 || file.size() <= n + 1 || !is_separator(file[n])) return file;
    for (std::size_t i = 0; i < n; ++i) {
        bool same = file[i] == prefix[i] || (is_separator(file[i]) && is_separator(prefix[i]));
        if (!same) return file;
    }
    return file.substr(n + 1);
}

RunOutput run_report(const Options& options, const RunInput& input) {
    RunOutput result;
    BaselineParse baseline;
    if (input.baseline_text) {
        baseline = parse_baseline(*input.baseline_text);
        append_diagnostics(result.err, input.baseline_name, baseline.errors);
    }
    ParseResult report = parse_report(input.report);
    append_diagnostics(result.err, input.report_name, report.warnings, "warning");
    append_diagnostics(result.err, input.report_name, report.errors);
    result.records = report.blocks.size();
    result.other_lines = std::move(report.other_lines);
    if (!report.errors.empty() || !baseline.errors.empty()) {
        result.status = kExitBadInput;
        return result;
    }
    if (!options.path_prefix.empty()) {
        for (Block& b : report.blocks) b.file = strip_path_prefix(b.file, options.path_prefix);
    }
    Summary summary = summarize(report.blocks, input.baseline_text ? &baseline.baseline : nullptr,
                                options.count_null);
    result.out = render(options, summary, report.blocks);
    if (!options.write_baseline.empty()) result.new_baseline = write_baseline(summary);
    result.status = summary.new_sites() > 0 ? kExitNewLeaks : kExitClean;
    return result;
}

}  // namespace kavra::report
