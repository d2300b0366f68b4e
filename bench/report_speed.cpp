// SPDX-License-Identifier: MIT
// kavra-report on a report of 100,000 leaked blocks: reading and summarizing it with the text
// output, and the JSON output alone, each beside a floor measured in the same run (one copy
// of the report text and a count of its lines), so the ratio says what the tool adds to
// merely touching every byte. Medians of ROUNDS rounds; a markdown table on standard output.
//
//   kavra_report_speed [ROUNDS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "report/formats.h"
#include "report/parser.h"
#include "report/summary.h"
#include "support/report_gen.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Keeps a result alive so the work that made it cannot be dropped.
volatile size_t g_nSink;

struct Samples {
    std::vector<double> floor, text, json;
};

void Round(const std::string& report, size_t nSites, Samples* pS)
{
    using namespace KAVRA::REPORT;
    Clock::time_point t0 = Clock::now();
    std::string copy = report;
    size_t nLines = 0;
    for (const char* p = copy.data(); (p = static_cast<const char*>(memchr(p, '\n', copy.data() + copy.size() - p)));
         ++p)
        ++nLines;
    g_nSink = nLines;
    pS->floor.push_back(MsSince(t0));

    t0 = Clock::now();
    ParseResult parsed = ParseReport(report);
    Summary summary = Summarize(parsed.aBlocks, nullptr);
    std::string text = FormatText(summary, parsed.aBlocks);
    pS->text.push_back(MsSince(t0));

    t0 = Clock::now();
    std::string json = FormatJson(summary, parsed.aBlocks);
    pS->json.push_back(MsSince(t0));

    if (!parsed.aErrors.empty() || summary.nBlocks != 100000 || summary.aSites.size() != nSites) {
        fprintf(stderr, "kavra_report_speed: the report was not read whole\n");
        exit(1);
    }
    g_nSink = text.size() + json.size();
}

} // namespace

int main(int argc, char** argv)
{
    int nRounds = argc > 1 ? atoi(argv[1]) : 5;
    if (nRounds < 1)
        nRounds = 1;
    printf("| kavra-report, 100,000 blocks | sites | MB | ms | x floor |\n|:--|--:|--:|--:|--:|\n");
    for (size_t nSites : {size_t{1000}, size_t{100000}}) {
        const std::string report = KAVRA::REPORT::GEN::BulkReport(100000, 64, nSites);
        Samples s;
        for (int r = 0; r < nRounds; ++r)
            Round(report, nSites, &s);
        double mb = static_cast<double>(report.size()) / 1e6, floor = Median(s.floor);
        printf("| floor: copy and count lines | %zu | %.1f | %.1f | 1.00 |\n", nSites, mb, floor);
        printf("| parse, summary, text | %zu | %.1f | %.1f | %.1f |\n", nSites, mb, Median(s.text),
               Median(s.text) / floor);
        printf("| json | %zu | %.1f | %.1f | %.1f |\n", nSites, mb, Median(s.json), Median(s.json) / floor);
    }
    return 0;
}
