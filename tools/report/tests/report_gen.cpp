#include "report_gen.h"

#include <cinttypes>
#include <cstdio>

namespace kavra::report::test {

LeakSpec leak(std::string file, std::int32_t line, std::uint64_t address, std::int32_t size) {
    LeakSpec spec;
    spec.file = std::move(file);
    spec.line = line;
    spec.address = address;
    spec.size = size;
    for (std::int32_t i = 0; i < size; ++i) {
        spec.data.push_back(static_cast<std::uint8_t>((address >> 4) * 7 + static_cast<std::uint64_t>(i) * 13));
    }
    return spec;
}

std::string header_text(const LeakSpec& spec) {
    char buffer[4096];
    std::snprintf(buffer, sizeof buffer, "%s(%d) Addr 0x%0*" PRIx64 " size %d\r\n", spec.file.c_str(),
                  spec.line, spec.address_digits, spec.address, spec.size);
    return buffer;
}

std::string record_text(const LeakSpec& spec, const std::string& row_end) {
    static const char hex[] = "0123456789abcdef";
    std::string out = header_text(spec);
    for (std::size_t i = 0; i < spec.data.size(); ++i) {
        const char value[] = {hex[spec.data[i] >> 4], hex[spec.data[i] & 15], ' '};
        out.append(value, 3);
        if (i % 16 == 15 || i + 1 == spec.data.size()) out += row_end;
    }
    return out;
}

std::string report_text(const std::vector<LeakSpec>& leaks) {
    std::string out;
    for (const LeakSpec& spec : leaks) out += record_text(spec);
    return out;
}

std::string bulk_report(std::size_t blocks, std::int32_t size, std::size_t sites) {
    std::string out;
    out.reserve(blocks * (48 + static_cast<std::size_t>(size) * 3 + 8));
    std::uint64_t address = 0x7f0000000000u + blocks * 0x100u;
    for (std::size_t i = 0; i < blocks; ++i, address -= 0x100) {
        std::size_t site = i % sites;
        out += record_text(leak("src/module" + std::to_string(site % 97) + "/file.cpp",
                                static_cast<std::int32_t>(site + 1), address, size));
    }
    return out;
}

}  // namespace kavra::report::test
