#include <cstdio>
#include <string>
#include <vector>

#include "report/child.h"
#include "report/cli.h"
#include "report/decode.h"
#include "report/file_io.h"

using namespace kavra::report;

namespace {

int fail(const std::string& message) {
    write_stream(stderr, "kavra-report: " + message + "\n");
    return kExitBadInput;
}

bool load_report(const Options& options, std::string& text, std::string& name, std::string& error) {
    if (options.input.empty() || options.input == "-") {
        name = "<stdin>";
        if (!read_stream(stdin, text, error)) return false;
    } else {
        name = options.input;
        if (!read_file(options.input, text, error)) return false;
    }
    return decode_text(text, error);
}

// The lines of `text` that are no part of the report, with their own line ends.
std::string other_output(const std::string& text, const std::vector<std::size_t>& lines) {
    std::string out;
    std::size_t number = 0, pos = 0, next = 0;
    for (std::size_t wanted : lines) {
        while (number < wanted && pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            next = end == std::string::npos ? text.size() : end + 1;
            if (++number == wanted) out.append(text, pos, next - pos);
            pos = next;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    set_binary_mode(stdin);
    set_binary_mode(stdout);
    ParsedArgs args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
    if (!args.error.empty()) return fail(args.error + "\nTry 'kavra-report --help'.");
    const Options& options = args.options;
    if (options.help) {
        write_stream(stdout, usage_text());
        return kExitClean;
    }
    if (options.version) {
        write_stream(stdout, version_text());
        return kExitClean;
    }

    RunInput input;
    std::string report, baseline, error;
    if (!options.baseline.empty()) {
        bool missing = false;
        if (read_file(options.baseline, baseline, error, &missing)) {
            if (!decode_text(baseline, error)) return fail("cannot read baseline " + options.baseline + ": " + error);
        } else if (missing) {
            // A first CI run has no baseline yet: every leak is new.
            write_stream(stderr, "kavra-report: note: baseline " + options.baseline +
                                     " does not exist; read as empty (create it with --write-baseline)\n");
        } else {
            return fail("cannot read baseline " + options.baseline + ": " + error);
        }
        input.baseline_text = &baseline;
        input.baseline_name = options.baseline;
    }

    ChildRun child;
    if (!options.program.empty()) {
        child = run_child(options.program);
        report = std::move(child.report);
        input.report_name = options.program[0];
    } else if (!load_report(options, report, input.report_name, error)) {
        return fail("cannot read " + input.report_name + ": " + error);
    }
    input.report = report;

    RunOutput result = run_report(options, input);
    if (!options.program.empty()) {
        std::string other = other_output(report, result.other_lines);
        if (!other.empty() && other.back() != '\n') other += '\n';
        write_stream(stderr, other);
    }
    write_stream(stderr, result.err);
    bool program_failed = !options.program.empty() && !child.clean;
    // A program that died before unloading wrote no report: that is no verdict of "no leaks".
    if (!program_failed || result.records > 0) write_stream(stdout, result.out);
    if (result.new_baseline && !program_failed &&
        !write_file(options.write_baseline, *result.new_baseline, error)) {
        return fail("cannot write baseline " + options.write_baseline + ": " + error);
    }
    if (program_failed) {
        write_stream(stderr, "kavra-report: " + options.program[0] + " " + child.ending +
                                 (result.records > 0 ? "; its leak report may be incomplete\n"
                                                     : "; it wrote no leak report\n"));
        return kExitProgramFailed;
    }
    return result.status;
}
