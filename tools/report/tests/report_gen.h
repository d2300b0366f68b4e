// Builds report text byte for byte the way the allocator writes it.
#ifndef KAVRA_REPORT_TEST_REPORT_GEN_H
#define KAVRA_REPORT_TEST_REPORT_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KAVRA::REPORT::GEN {

struct LeakRecord {
    std::string file;
    std::int32_t line = 0;
    std::uint64_t address = 0;
    std::int32_t size = 0;
    std::vector<std::uint8_t> data; // size bytes when size > 0
    int address_digits = 8;
};

// Data filled with a pattern derived from the address.
LeakRecord leak(std::string file, std::int32_t line, std::uint64_t address, std::int32_t size);

// Header through the library's 4096-byte buffer, so overlong ones are cut.
std::string header_text(const LeakRecord& rec);
std::string record_text(const LeakRecord& rec);
std::string report_text(const std::vector<LeakRecord>& leaks);

// `blocks` leaks of `size` bytes spread round-robin over `sites` sites,
// highest address first.
std::string bulk_report(std::size_t blocks, std::int32_t size, std::size_t sites);

} // namespace KAVRA::REPORT::GEN

#endif
