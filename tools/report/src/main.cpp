#include <cstdio>
#include <string>
#include <vector>

#include "report/cli.h"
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
        return read_stream(stdin, text, error);
    }
    name = options.input;
    return read_file(options.input, text, error);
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

    RunInput input;
    std::string report, baseline, error;
    if (!load_report(options, report, input.report_name, error)) {
        return fail("cannot read " + input.report_name + ": " + error);
    }
    input.report = report;
    if (!options.baseline.empty()) {
        if (!read_file(options.baseline, baseline, error)) {
            return fail("cannot read baseline " + options.baseline + ": " + error);
        }
        input.baseline_text = &baseline;
        input.baseline_name = options.baseline;
    }

    RunOutput result = run_report(options, input);
    write_stream(stderr, result.err);
    write_stream(stdout, result.out);
    if (result.new_baseline && !write_file(options.write_baseline, *result.new_baseline, error)) {
        return fail("cannot write baseline " + options.write_baseline + ": " + error);
    }
    return result.status;
}
