#include "report/formats.h"
#include "report/json_text.h"

namespace kavra::report {
namespace {

constexpr const char* kRuleId = "kavra-leak";
const char kHexUpper[] = "0123456789ABCDEF";

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_unreserved(unsigned char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

std::string percent_encode(std::string_view path) {
    std::string out;
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 15];
        }
    }
    return out;
}

bool has_location(const Site& site) {
    return !site.file.empty() && site.file != "UNKNOWN FILE";
}

const char* level(SiteStatus s) { return s == SiteStatus::Known ? "note" : "error"; }

const char* baseline_state(SiteStatus s) {
    switch (s) {
    case SiteStatus::Known: return "unchanged";
    case SiteStatus::Exceeded: return "updated";
    case SiteStatus::New: break;
    }
    return "new";
}

std::string message(const Site& site, const Block& first) {
    std::string text = "Leaked " + plural(site.blocks, "block") + ", " + plural(site.bytes, "byte") +
                       " allocated at " + site.file + ':' + std::to_string(site.line) +
                       "; first block at " + address_text(first.address, first.address_digits);
    if (site.status == SiteStatus::Exceeded) {
        text += " (baseline allows " + plural(*site.allowed_blocks, "block") + ")";
    }
    return text + ".";
}

void append_location(std::string& out, const Site& site) {
    out += ",\n          \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
    append_json_string(out, file_uri(site.file));
    out += "}";
    // SARIF lines start at 1; the library passes through whatever it was given.
    if (site.line >= 1) out += ", \"region\": {\"startLine\": " + std::to_string(site.line) + "}";
    out += "}}]";
}

void append_result(std::string& out, const Summary& summary, const Site& site,
                   const std::vector<Block>& blocks) {
    out += "        {\"ruleId\": \"";
    out += kRuleId;
    out += "\", \"ruleIndex\": 0, \"level\": \"";
    out += level(site.status);
    out += "\",\n          \"message\": {\"text\": ";
    append_json_string(out, message(site, blocks[site.block_indices.front()]));
    out += "}";
    if (summary.has_baseline) out += std::string(", \"baselineState\": \"") + baseline_state(site.status) + '"';
    if (has_location(site)) append_location(out, site);
    out += ",\n          \"properties\": {\"blocks\": " + std::to_string(site.blocks) +
           ", \"bytes\": " + std::to_string(site.bytes) + "}}";
}

const char* const kPreamble = R"({
  "$schema": "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json",
  "version": "2.1.0",
  "runs": [
    {
      "tool": {
        "driver": {
          "name": "kavra-report",
          "rules": [
            {
              "id": "kavra-leak",
              "name": "LeakedAllocation",
              "shortDescription": {"text": "Memory still allocated when the program unloaded."},
              "fullDescription": {"text": "The debug allocator found blocks that were allocated at this site and never freed."},
              "defaultConfiguration": {"level": "error"}
            }
          ]
        }
      },
      "results": [)";

}  // namespace

std::string file_uri(const std::string& file) {
    std::string path = file;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    std::string_view rest = path;
    std::string prefix;
    if (rest.size() >= 3 && is_alpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
        rest[2] == '/') {
        prefix = "file:///" + path.substr(0, 2);
        rest.remove_prefix(2);
    } else if (rest.substr(0, 2) == "//") {
        prefix = "file:";
    } else if (rest.substr(0, 1) == "/") {
        prefix = "file://";
    }
    return prefix + percent_encode(rest);
}

std::string format_sarif(const Summary& summary, const std::vector<Block>& blocks) {
    std::string out = kPreamble;
    const char* sep = "\n";
    for (const Site& site : summary.sites) {
        out += sep;
        append_result(out, summary, site, blocks);
        sep = ",\n";
    }
    out += summary.sites.empty() ? "]\n" : "\n      ]\n";
    out += "    }\n  ]\n}\n";
    return out;
}

}  // namespace kavra::report
