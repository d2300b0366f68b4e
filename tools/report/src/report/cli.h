// Command line handling, kept free of I/O so tests can drive it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::report {

enum ExitStatus : int { kExitClean = 0, kExitNewLeaks = 1, kExitBadInput = 2 };

enum class Format { Text, Json, Sarif };

struct Options {
    Format format = Format::Text;
    std::optional<std::size_t> dump_bytes = 64;  // none: all
    std::string input;                           // empty or "-": standard input
    std::string baseline;
    std::string write_baseline;
    bool help = false;
};

struct ParsedArgs {
    Options options;
    std::string error;  // empty when the arguments are usable
};

ParsedArgs parse_args(const std::vector<std::string>& args);

std::string usage_text();

struct RunInput {
    std::string_view report;
    std::string report_name;
    const std::string* baseline_text = nullptr;
    std::string baseline_name;
};

struct RunOutput {
    int status = kExitClean;
    std::string out;
    std::string err;
    std::optional<std::string> new_baseline;
};

RunOutput run_report(const Options& options, const RunInput& input);

}  // namespace kavra::report
