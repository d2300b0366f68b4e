// SPDX-License-Identifier: MIT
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

struct Allowance {
    std::optional<std::uint64_t> nMaxBlocks; // none: any number of blocks
};

class CBaseline {
public:
    // Repeated sites merge to the most permissive allowance.
    void Add(std::string strFile, std::int32_t nLine, Allowance allowance);
    const Allowance* Find(const std::string& strFile, std::int32_t nLine) const;
    std::size_t Size() const { return m_mapEntries.size(); }

private:
    std::map<std::pair<std::string, std::int32_t>, Allowance> m_mapEntries;
};

struct BaselineParse {
    CBaseline baseline;
    std::vector<Diagnostic> aErrors;
};

BaselineParse ParseBaseline(std::string_view svText);

} // namespace KAVRA::REPORT

#endif
