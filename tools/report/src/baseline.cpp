#include "report/baseline.h"

#include <algorithm>

#include "report/digits.h"
#include "report/summary.h"

namespace KAVRA::REPORT {
namespace {

constexpr std::string_view kBlank = " \t";

std::string_view trim(std::string_view s)
{
    std::size_t b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos)
        return {};
    std::size_t e = s.find_last_not_of(kBlank);
    return s.substr(b, e - b + 1);
}

// Names that would read as a comment, or lose leading blanks to trimming,
// get their first byte written as %XX.
bool needs_escape(std::string_view file)
{
    return !file.empty() && (file[0] == '#' || file[0] == '%' || file[0] == ' ' || file[0] == '\t');
}

std::string unescape_first(std::string_view file)
{
    if (file.size() < 3 || file[0] != '%')
        return std::string(file);
    int high = hex_value_any_case(file[1]);
    int low = hex_value_any_case(file[2]);
    if (high < 0 || low < 0)
        return std::string(file);
    std::string out(1, static_cast<char>(high * 16 + low));
    out.append(file.substr(3));
    return out;
}

struct Entry {
    std::string file;
    std::int32_t line = 0;
    Allowance allowance;
};

// Returns an error message, empty on success.
std::string parse_entry(std::string_view text, Entry& entry)
{
    if (text.back() != ')') {
        std::size_t gap = text.find_last_of(kBlank);
        if (gap == std::string_view::npos)
            return "expected file(line) with an optional block count";
        std::int64_t count = 0;
        if (!parse_decimal(text.substr(gap + 1), false, 18, INT64_MAX, count)) {
            return "block count must be a non-negative number";
        }
        entry.allowance.max_blocks = static_cast<std::uint64_t>(count);
        text = trim(text.substr(0, gap));
        if (text.empty() || text.back() != ')')
            return "expected file(line) before the block count";
    }
    std::size_t open = text.rfind('(');
    std::int64_t line = 0;
    if (open == std::string_view::npos ||
        !parse_decimal(text.substr(open + 1, text.size() - open - 2), true, 18, INT32_MAX, line)) {
        return "expected file(line) with a decimal line number";
    }
    entry.file = unescape_first(text.substr(0, open));
    entry.line = static_cast<std::int32_t>(line);
    return {};
}

} // namespace

void Baseline::add(std::string file, std::int32_t line, Allowance allowance)
{
    auto [it, added] = entries_.try_emplace({std::move(file), line}, allowance);
    if (added)
        return;
    auto& current = it->second.max_blocks;
    if (!current || !allowance.max_blocks)
        current.reset();
    else
        current = std::max(*current, *allowance.max_blocks);
}

const Allowance* Baseline::find(const std::string& file, std::int32_t line) const
{
    auto it = entries_.find({file, line});
    return it == entries_.end() ? nullptr : &it->second;
}

BaselineParse parse_baseline(std::string_view text)
{
    BaselineParse result;
    for_each_line(text, [&](std::string_view raw, std::size_t number) {
        std::string_view line = trim(raw);
        if (line.empty() || line[0] == '#')
            return;
        Entry entry;
        std::string problem = parse_entry(line, entry);
        if (!problem.empty()) {
            result.errors.push_back({number, std::move(problem)});
            return;
        }
        result.baseline.add(std::move(entry.file), entry.line, entry.allowance);
    });
    return result;
}

std::string write_baseline(const Summary& summary)
{
    std::vector<const Site*> sites;
    for (const Site& s : summary.sites)
        sites.push_back(&s);
    std::sort(sites.begin(), sites.end(),
              [](const Site* a, const Site* b) { return a->file != b->file ? a->file < b->file : a->line < b->line; });
    std::string out = "# kavra-report baseline: file(line) max-blocks\n";
    for (const Site* s : sites) {
        std::string_view file = s->file;
        if (needs_escape(file)) {
            auto c = static_cast<unsigned char>(file[0]);
            out += '%';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 15];
            file.remove_prefix(1);
        }
        out.append(file);
        out += '(' + std::to_string(s->line) + ") " + std::to_string(s->blocks) + '\n';
    }
    return out;
}

} // namespace KAVRA::REPORT
