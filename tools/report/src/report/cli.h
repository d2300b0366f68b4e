// Command line handling, kept free of I/O so tests can drive it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavra::report {

enum ExitStatus : int { kExitClean = 0, kExitNewLeaks = 1, kExitBadInput = 2, kExitProgramFailed = 3 };

enum class Format { Text, Json, Sarif };

struct Options {
    Format format = Format::Text;
    std::optional<std::size_t> dump_bytes = 64;  // none: all
    std::string input;                           // empty or "-": standard input
    std::string baseline;
    std::string write_baseline;
    std::string path_prefix;           // sites under it are shown relative to it
    bool count_null = false;           // null records count as leaks
    std::vector<std::string> program;  // after "--": run it and read its report
    bool help = false;
    bool version = false;
};

struct ParsedArgs {
    Options options;
    std::string error;  // empty when the arguments are usable
};

ParsedArgs parse_args(const std::vector<std::string>& args);

std::string usage_text();
std::string version_text();

// `file` relative to `prefix` when it lies under it ('/' and '\\' alike), else unchanged.
std::string strip_path_prefix(const std::string& file, const std::string& prefix);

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
    std::size_t records = 0;               // records read from the report
    std::vector<std::size_t> other_lines;  // input lines that are no part of the report
};

RunOutput run_report(const Options& options, const RunInput& input);

}  // namespace kavra::report
