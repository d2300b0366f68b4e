// SPDX-License-Identifier: MIT
// kavra-report merging a suite's reports: 1,000 report files of 100 sites each, given as one
// directory, against the same bytes as one report file. Each run is the built tool in a
// process of its own, so its peak resident memory is its own. Medians of ROUNDS rounds; a
// markdown table on standard output.
//
//   kavra_report_merge TOOL [ROUNDS]
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/report_gen.h"

namespace {

constexpr int kReports = 1000;
constexpr int kSites = 100;

struct Sample {
    double ms = 0;
    long nPeakKb = 0;
};

bool WriteFile(const std::string& strPath, const std::string& strText)
{
    FILE* f = fopen(strPath.c_str(), "wb");
    bool bOk = f && fwrite(strText.data(), 1, strText.size(), f) == strText.size();
    return f && fclose(f) == 0 && bOk;
}

// Runs the tool on one input with its output discarded; exit 1 (leaks) is the expected verdict.
Sample Run(const char* pszTool, const std::string& strInput)
{
    auto t0 = std::chrono::steady_clock::now();
    pid_t nPid = fork();
    if (nPid == 0) {
        int nNull = open("/dev/null", O_WRONLY);
        dup2(nNull, STDOUT_FILENO);
        execl(pszTool, pszTool, "--dump-bytes", "0", strInput.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int nStatus = 0;
    struct rusage usage = {};
    wait4(nPid, &nStatus, 0, &usage);
    Sample s;
    s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.nPeakKb = usage.ru_maxrss;
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 1) {
        fprintf(stderr, "kavra_report_merge: %s %s did not report the leaks\n", pszTool, strInput.c_str());
        exit(1);
    }
    return s;
}

template <typename T> T Median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: kavra_report_merge TOOL [ROUNDS]\n");
        return 2;
    }
    int nRounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    char szDir[] = "/tmp/kavra-merge-XXXXXX";
    if (!mkdtemp(szDir))
        return 2;
    std::string strDir = szDir, strSuite = strDir + "/suite", strAll;
    mkdir(strSuite.c_str(), 0700);
    for (int i = 0; i < kReports; ++i) {
        std::string strReport = KAVRA::REPORT::GEN::BulkReport(kSites, 64, kSites);
        char szName[32];
        snprintf(szName, sizeof szName, "/test%04d.log", i);
        if (!WriteFile(strSuite + szName, strReport))
            return 2;
        strAll += strReport;
    }
    if (!WriteFile(strDir + "/one.log", strAll))
        return 2;

    std::vector<double> aOneMs, aManyMs;
    std::vector<long> aOneKb, aManyKb;
    for (int r = 0; r < nRounds; ++r) {
        Sample one = Run(argv[1], strDir + "/one.log"), many = Run(argv[1], strSuite);
        aOneMs.push_back(one.ms);
        aOneKb.push_back(one.nPeakKb);
        aManyMs.push_back(many.ms);
        aManyKb.push_back(many.nPeakKb);
    }
    printf("| kavra-report, %d reports of %d sites | MB | ms | peak MB |\n|:--|--:|--:|--:|\n", kReports, kSites);
    double mb = static_cast<double>(strAll.size()) / 1e6;
    printf("| the same bytes as one report | %.1f | %.0f | %.1f |\n", mb, Median(aOneMs), Median(aOneKb) / 1024.0);
    printf("| %d files in a directory, merged | %.1f | %.0f | %.1f |\n", kReports, mb, Median(aManyMs),
           Median(aManyKb) / 1024.0);
    std::string strClean = "rm -rf '" + strDir + "'";
    return system(strClean.c_str()) == 0 ? 0 : 1;
}
