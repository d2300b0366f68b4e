#include "report/formats.h"
#include "report/json_text.h"

namespace kavra::report {
namespace {

const char* status_name(SiteStatus s) {
    switch (s) {
    case SiteStatus::Known: return "known";
    case SiteStatus::Exceeded: return "exceeded";
    case SiteStatus::New: break;
    }
    return "new";
}

void append_totals(std::string& out, const Summary& summary) {
    std::size_t fresh = summary.new_sites();
    out += "  \"totals\": {\"blocks\": " + std::to_string(summary.blocks) +
           ", \"bytes\": " + std::to_string(summary.bytes) +
           ", \"sites\": " + std::to_string(summary.sites.size()) +
           ", \"new_sites\": " + std::to_string(fresh) +
           ", \"known_sites\": " + std::to_string(summary.sites.size() - fresh) + "},\n";
}

void append_block(std::string& out, const Block& block) {
    out += "{\"address\": \"" + address_text(block.address, block.address_digits) +
           "\", \"size\": " + std::to_string(block.size) +
           ", \"input_line\": " + std::to_string(block.input_line) + ", \"bytes\": \"";
    append_hex(out, block.data);
    out += '"';
    if (block.name_cut) out += ", \"name_cut\": true";
    out += '}';
}

void append_site(std::string& out, const Site& site, const std::vector<Block>& blocks) {
    out += "    {\"file\": ";
    append_json_string(out, site.file);
    out += ", \"line\": " + std::to_string(site.line) + ", \"blocks\": " + std::to_string(site.blocks) +
           ", \"bytes\": " + std::to_string(site.bytes) + ", \"status\": \"" + status_name(site.status) + '"';
    if (site.allowed_blocks) out += ", \"allowed_blocks\": " + std::to_string(*site.allowed_blocks);
    out += ",\n     \"allocations\": [";
    const char* sep = "\n      ";
    for (std::size_t index : site.block_indices) {
        out += sep;
        append_block(out, blocks[index]);
        sep = ",\n      ";
    }
    out += "]}";
}

// Records of address 0 without a size, kept out of the leaks (empty when counted as leaks).
void append_null_records(std::string& out, const Summary& summary) {
    out += "  \"null_records\": {\"blocks\": " + std::to_string(summary.null_blocks) + ", \"sites\": [";
    const char* sep = "";
    for (const Site& site : summary.null_sites) {
        out += sep;
        out += "{\"file\": ";
        append_json_string(out, site.file);
        out += ", \"line\": " + std::to_string(site.line) + ", \"blocks\": " + std::to_string(site.blocks) + "}";
        sep = ", ";
    }
    out += "]}\n";
}

}  // namespace

std::string format_json(const Summary& summary, const std::vector<Block>& blocks) {
    std::string out = "{\n  \"tool\": \"kavra-report\",\n";
    append_totals(out, summary);
    out += "  \"sites\": [";
    const char* sep = "\n";
    for (const Site& site : summary.sites) {
        out += sep;
        append_site(out, site, blocks);
        sep = ",\n";
    }
    out += summary.sites.empty() ? "],\n" : "\n  ],\n";
    append_null_records(out, summary);
    out += "}\n";
    return out;
}

}  // namespace kavra::report
