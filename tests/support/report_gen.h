// SPDX-License-Identifier: MIT
// Builds report text byte for byte the way the allocator writes it.
#ifndef KAVRA_REPORT_TEST_REPORT_GEN_H
#define KAVRA_REPORT_TEST_REPORT_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KAVRA::REPORT::GEN {

struct LeakRecord {
    std::string strFile;
    std::int32_t nLine = 0;
    std::uint64_t nAddress = 0;
    std::int32_t nSize = 0;
    std::vector<std::uint8_t> abData; // size bytes when size > 0
    int nAddressDigits = 8;
};

// Data filled with a pattern derived from the address.
LeakRecord Leak(std::string strFile, std::int32_t nLine, std::uint64_t nAddress, std::int32_t nSize);

// Header through the library's 4096-byte buffer, so overlong ones are cut.
std::string HeaderText(const LeakRecord& rec);
std::string RecordText(const LeakRecord& rec);
std::string ReportText(const std::vector<LeakRecord>& aLeaks);

// `nBlocks` leaks of `nSize` bytes spread round-robin over `nSites` sites,
// highest address first.
std::string BulkReport(std::size_t nBlocks, std::int32_t nSize, std::size_t nSites);

} // namespace KAVRA::REPORT::GEN

#endif
