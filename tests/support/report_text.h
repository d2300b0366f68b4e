// SPDX-License-Identifier: MIT
// Reading a leak report back as text: the frames that kavra-capture --frames and the test
// hosts write, and the report itself split into its records, checked for form.
#ifndef KAVRA_REPORT_TEXT_H
#define KAVRA_REPORT_TEXT_H

#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// "<length>:<bytes>\n" frames; false when the text is not a whole number of them.
inline bool ParseFrames(const std::string& text, std::vector<std::string>* pFrames)
{
    size_t i = 0;
    while (i < text.size()) {
        size_t colon = text.find(':', i);
        if (colon == std::string::npos || colon == i || colon - i > 12)
            return false;
        size_t cb = std::stoul(text.substr(i, colon - i));
        if (colon + 1 + cb + 1 > text.size() || text[colon + 1 + cb] != '\n')
            return false;
        pFrames->push_back(text.substr(colon + 1, cb));
        i = colon + 1 + cb + 1;
    }
    return true;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string JoinFrames(const std::vector<std::string>& frames)
{
    std::string s;
    for (const std::string& f : frames)
        s += f;
    return s;
}

// Where two long texts first differ, with a little context; gtest's own diff of megabytes
// of report would not finish. Empty when they are equal.
inline std::string FirstDifference(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return "";
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    size_t from = i < 120 ? 0 : i - 120;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(actual.size()) + " (expected " +
           std::to_string(expected.size()) + ")\n  actual:   ..." + actual.substr(from, 240) + "\n  expected: ..." +
           expected.substr(from, 240);
}

// One record of a report: its header line and dump rows exactly as written.
struct ReportRecord {
    std::string text;
    std::string site; // the header up to " Addr"
    uintptr_t addr = 0;
    int64_t cb = 0;
};

// Splits report text into records. Lines that are not part of a record must end in "\n"
// alone and begin with one of the given prefixes (a host's own markers, the library's
// notes). False, with the reason in *pWhy, at the first line that breaks the form: a header
// without its rows, a row of the wrong width, a stray line.
inline bool SplitReport(const std::string& text, const std::vector<std::string>& otherPrefixes,
                        std::vector<ReportRecord>* pRecords, std::string* pWhy)
{
    size_t i = 0;
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    while (i < text.size()) {
        size_t eol = text.find('\n', i);
        if (eol == std::string::npos) {
            *pWhy = "cut off at byte " + std::to_string(i);
            return false;
        }
        std::string line = text.substr(i, eol + 1 - i);
        bool bOther = false;
        for (const std::string& p : otherPrefixes)
            bOther = bOther || line.compare(0, p.size(), p) == 0;
        if (bOther) {
            i = eol + 1;
            continue;
        }
        size_t addrAt = line.rfind(") Addr 0x");
        size_t sizeAt = line.rfind(" size ");
        if (line.size() < 2 || line[line.size() - 2] != '\r' || addrAt == std::string::npos ||
            sizeAt == std::string::npos || sizeAt < addrAt) {
            *pWhy = "not a header at byte " + std::to_string(i) + ": " + line.substr(0, 120);
            return false;
        }
        ReportRecord r;
        r.site = line.substr(0, addrAt + 1);
        std::string hex = line.substr(addrAt + 9, sizeAt - addrAt - 9);
        bool bHex = hex.size() >= 8;
        for (char c : hex)
            bHex = bHex && isHex(c);
        if (!bHex) {
            *pWhy = "bad address at byte " + std::to_string(i);
            return false;
        }
        r.addr = static_cast<uintptr_t>(strtoull(hex.c_str(), nullptr, 16));
        r.cb = strtoll(line.c_str() + sizeAt + 6, nullptr, 10);
        r.text = line;
        i = eol + 1;
        for (int64_t off = 0; off < r.cb; off += 16) {
            size_t nBytes = static_cast<size_t>(r.cb - off < 16 ? r.cb - off : 16);
            size_t cbRow = nBytes * 3 + 2;
            bool bRow = i + cbRow <= text.size() && text.compare(i + cbRow - 2, 2, "\r\n") == 0;
            for (size_t k = 0; bRow && k < nBytes; ++k)
                bRow = isHex(text[i + 3 * k]) && isHex(text[i + 3 * k + 1]) && text[i + 3 * k + 2] == ' ';
            if (!bRow) {
                *pWhy = "bad dump row at byte " + std::to_string(i) + " of record " + r.site;
                return false;
            }
            r.text += text.substr(i, cbRow);
            i += cbRow;
        }
        pRecords->push_back(r);
    }
    return true;
}

#endif
