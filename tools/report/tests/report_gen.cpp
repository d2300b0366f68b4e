/*
 * Turns leak records into report text: a header line, then the data as hex bytes. The bulk
 * generator makes one record at a time and appends its text, so it never holds all the records at
 * once.
 */
#include "report_gen.h"

#include <cinttypes>
#include <cstdio>

#include "report/digits.h"

namespace KAVRA::REPORT::GEN {

LeakRecord leak(std::string file, std::int32_t line, std::uint64_t address, std::int32_t size)
{
    LeakRecord rec;
    rec.file = std::move(file);
    rec.line = line;
    rec.address = address;
    rec.size = size;
    for (std::int32_t i = 0; i < size; ++i) {
        // The cast keeps the low 8 bits. For address 0x1010 the start is 0x101 * 7 = 1799, which
        // gives 7, and the next bytes are 20 and 33. A zero or negative size leaves data empty.
        rec.data.push_back(static_cast<std::uint8_t>((address >> 4) * 7 + static_cast<std::uint64_t>(i) * 13));
    }
    return rec;
}

std::string header_text(const LeakRecord& rec)
{
    char buffer[4096];
    // address_digits is a minimum width: shorter addresses are zero-padded, longer ones print in
    // full.
    std::snprintf(buffer, sizeof buffer, "%s(%d) Addr 0x%0*" PRIx64 " size %d\r\n", rec.file.c_str(), rec.line,
                  rec.address_digits, rec.address, rec.size);
    return buffer;
}

std::string record_text(const LeakRecord& rec)
{
    std::string out = header_text(rec);
    for (std::size_t i = 0; i < rec.data.size(); ++i) {
        const char value[] = {kHexLower[rec.data[i] >> 4], kHexLower[rec.data[i] & 15], ' '};
        out.append(value, 3);
        // One test ends both full and partial lines, so 16 bytes give one line break, not two, and
        // empty data gives none.
        if (i % 16 == 15 || i + 1 == rec.data.size())
            out += "\r\n";
    }
    return out;
}

std::string report_text(const std::vector<LeakRecord>& leaks)
{
    std::string out;
    for (const LeakRecord& rec : leaks)
        out += record_text(rec);
    return out;
}

std::string bulk_report(std::size_t blocks, std::int32_t size, std::size_t sites)
{
    std::string out;
    // An estimate per block: header, three characters per byte, line ends. Longer text still fits
    // by reallocating.
    out.reserve(blocks * (48 + static_cast<std::size_t>(size) * 3 + 8));
    std::uint64_t address = 0x7f0000000000u + blocks * 0x100u;
    for (std::size_t i = 0; i < blocks; ++i, address -= 0x100) {
        std::size_t site = i % sites;
        out += record_text(leak("src/module" + std::to_string(site % 97) + "/file.cpp",
                                static_cast<std::int32_t>(site + 1), address, size));
    }
    return out;
}

} // namespace KAVRA::REPORT::GEN
