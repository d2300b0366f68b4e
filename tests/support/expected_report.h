// SPDX-License-Identifier: MIT
// The leak report as the library must write it, built from the written format alone, for
// tests to compare with what the sink really received.
#ifndef KAVRA_EXPECTED_REPORT_H
#define KAVRA_EXPECTED_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// At least 8 lowercase hex digits with leading zeros, no wider padding.
inline std::string ReportHex(uintptr_t v)
{
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdef"[v & 15]);
        v >>= 4;
    } while (v != 0);
    while (s.size() < 8)
        s.insert(s.begin(), '0');
    return s;
}

// The header message of one record, shown name given, before any cut to its buffer.
inline std::string ReportHeader(const std::string& shownName, int32_t nLine, uintptr_t addr, int32_t cb)
{
    return shownName + "(" + std::to_string(nLine) + ") Addr 0x" + ReportHex(addr) + " size " + std::to_string(cb) +
           "\r\n";
}

// Appends the dump of cb bytes at pb: per row of 16, the "xx " values and the line break as
// two messages. Nothing for a size of zero or less.
inline void AppendReportRows(std::vector<std::string>* pMessages, const unsigned char* pb, int64_t cb)
{
    for (int64_t off = 0; off < cb; off += 16) {
        std::string row;
        for (int64_t j = off; j < cb && j < off + 16; ++j) {
            row += "0123456789abcdef"[pb[j] >> 4];
            row += "0123456789abcdef"[pb[j] & 15];
            row += ' ';
        }
        pMessages->push_back(row);
        pMessages->push_back("\r\n");
    }
}

// Writes frames as "<length>:<bytes>\n", the form kavra-capture --frames prints, for a test
// to read back with ParseFrames. False when the file cannot be written whole.
inline bool WriteReportFrames(const char* pszPath, const std::vector<std::string>& frames)
{
    FILE* pf = fopen(pszPath, "wb");
    if (pf == nullptr)
        return false;
    for (const std::string& f : frames)
        fprintf(pf, "%u:%s\n", static_cast<unsigned>(f.size()), f.c_str());
    return fclose(pf) == 0;
}

#endif
