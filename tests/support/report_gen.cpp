// SPDX-License-Identifier: MIT
#include "support/report_gen.h"

#include <cinttypes>
#include <cstdio>

namespace KAVRA::REPORT::GEN {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";

} // namespace

LeakRecord Leak(std::string strFile, std::int32_t nLine, std::uint64_t nAddress, std::int32_t nSize)
{
    LeakRecord rec;
    rec.strFile = std::move(strFile);
    rec.nLine = nLine;
    rec.nAddress = nAddress;
    rec.nSize = nSize;
    for (std::int32_t i = 0; i < nSize; ++i) {
        // The shift drops the low four address bits and the cast keeps the low byte: address
        // 0x7f0000000100 gives 70, 7d, 8a. A zero or negative size leaves the data empty.
        rec.abData.push_back(static_cast<std::uint8_t>((nAddress >> 4) * 7 + static_cast<std::uint64_t>(i) * 13));
    }
    return rec;
}

std::string HeaderText(const LeakRecord& rec)
{
    char szBuffer[4096];
    // The digit count is a minimum width, so longer addresses print in full. A header cut at 4095
    // characters loses its line end too.
    std::snprintf(szBuffer, sizeof szBuffer, "%s(%d) Addr 0x%0*" PRIx64 " size %d\r\n", rec.strFile.c_str(), rec.nLine,
                  rec.nAddressDigits, rec.nAddress, rec.nSize);
    return szBuffer;
}

std::string RecordText(const LeakRecord& rec)
{
    std::string strOut = HeaderText(rec);
    for (std::size_t i = 0; i < rec.abData.size(); ++i) {
        const char szValue[] = {kHexLower[rec.abData[i] >> 4], kHexLower[rec.abData[i] & 15], ' '};
        strOut.append(szValue, 3);
        // Ends full rows and the last one once: 20 bytes give rows of 16 and 4, 16 bytes a single
        // row.
        if (i % 16 == 15 || i + 1 == rec.abData.size())
            strOut += "\r\n";
    }
    return strOut;
}

std::string ReportText(const std::vector<LeakRecord>& aLeaks)
{
    std::string strOut;
    for (const LeakRecord& rec : aLeaks)
        strOut += RecordText(rec);
    return strOut;
}

std::string BulkReport(std::size_t nBlocks, std::int32_t nSize, std::size_t nSites)
{
    std::string strOut;
    strOut.reserve(nBlocks * (48 + static_cast<std::size_t>(nSize) * 3 + 8));
    // Three blocks get offsets 0x300, 0x200, 0x100 from the base.
    std::uint64_t nAddress = 0x7f0000000000u + nBlocks * 0x100u;
    for (std::size_t i = 0; i < nBlocks; ++i, nAddress -= 0x100) {
        // nSites must not be zero. Sites 0 and 97 share a file name but differ by line, 1 and 98.
        std::size_t nSite = i % nSites;
        strOut += RecordText(Leak("src/module" + std::to_string(nSite % 97) + "/file.cpp",
                                  static_cast<std::int32_t>(nSite + 1), nAddress, nSize));
    }
    return strOut;
}

} // namespace KAVRA::REPORT::GEN
