// Known leak sites: one "file(line)" per line, optionally followed by the
// largest block count still accepted there.
#ifndef KAVRA_REPORT_BASELINE_H
#define KAVRA_REPORT_BASELINE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/parser.h"

namespace KAVRA::REPORT {

struct Summary;

struct Allowance {
    std::optional<std::uint64_t> max_blocks; // none: any number of blocks
};

class Baseline {
public:
    // Repeated sites merge to the most permissive allowance.
    void add(std::string file, std::int32_t line, Allowance allowance);
    const Allowance* find(const std::string& file, std::int32_t line) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::pair<std::string, std::int32_t>, Allowance> entries_;
};

struct BaselineParse {
    Baseline baseline;
    std::vector<Diagnostic> errors;
};

BaselineParse parse_baseline(std::string_view text);

// Current sites with their block counts, sorted by file and line.
std::string write_baseline(const Summary& summary);

} // namespace KAVRA::REPORT

#endif
