// SPDX-License-Identifier: MIT
#include "report/summary.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace KAVRA::REPORT {

// Turns the flat list of parsed blocks into leak sites, one per file and line, with totals, shares
// per input and a status against an optional baseline. Summarize groups the blocks, keeps null
// records apart unless they are to count, applies the baseline and sorts last. Sites refer to
// their blocks by index, so the caller's vector must keep its order while the summary is in use.
// Summarize does not fill the summary's aInputs.
const char* SiteStatusName(SiteStatus s)
{
    switch (s) {
    case SiteStatus::Known:
        return "known";
    case SiteStatus::Exceeded:
        return "exceeded";
    case SiteStatus::New:
        break;
    }
    return "new";
}

namespace {

// The view points into a Block's strFile, which stays put while Group runs. A view into a Site's
// string would dangle when aSites grows.
struct SiteKey {
    std::string_view svFile;
    std::int32_t nLine;
    bool operator==(const SiteKey& o) const { return nLine == o.nLine && svFile == o.svFile; }
};

struct SiteKeyHash {
    std::size_t operator()(const SiteKey& k) const
    {
        return std::hash<std::string_view>()(k.svFile) * 31u + static_cast<std::size_t>(k.nLine);
    }
};

void Attribute(Site& s, const Block& b)
{
    // The blocks of one input are contiguous, so the share is almost always the last one.
    auto it = std::find_if(s.aInputs.rbegin(), s.aInputs.rend(),
                           [&](const SiteInput& in) { return in.nInput == b.nInput; });
    if (it == s.aInputs.rend()) {
        s.aInputs.push_back({b.nInput, 0, 0});
        // push_back may have invalidated the iterator, so it is fetched again; the new share is
        // the last one.
        it = s.aInputs.rbegin();
    }
    it->nBlocks += 1;
    it->nBytes += CountedBytes(b.nSize);
}

// Groups the blocks for which `wanted` holds.
template <typename Pred> std::vector<Site> Group(const std::vector<Block>& aBlocks, Pred wanted)
{
    std::vector<Site> aSites;
    std::unordered_map<SiteKey, std::size_t, SiteKeyHash> mapIndex;
    for (std::size_t i = 0; i < aBlocks.size(); ++i) {
        const Block& b = aBlocks[i];
        if (!wanted(b))
            continue;
        // A new key gets the index that the emplace_back below is about to fill. Blocks at a.c:5,
        // b.c:9 and a.c:5 map to 0, 1 and 0.
        auto [it, added] = mapIndex.try_emplace(SiteKey{b.strFile, b.nLine}, aSites.size());
        if (added) {
            aSites.emplace_back();
            aSites.back().strFile = b.strFile;
            aSites.back().nLine = b.nLine;
        }
        // Taken only after a possible emplace_back, which can move the sites.
        Site& s = aSites[it->second];
        s.nBlocks += 1;
        s.nBytes += CountedBytes(b.nSize);
        s.anBlockIndices.push_back(i);
        Attribute(s, b);
    }
    for (Site& s : aSites) {
        std::stable_sort(s.aInputs.begin(), s.aInputs.end(),
                         [](const SiteInput& a, const SiteInput& b) { return a.nInput < b.nInput; });
    }
    return aSites;
}

void ApplyBaseline(Site& site, const CBaseline& baseline)
{
    const Allowance* pAllowed = baseline.Find(site.strFile, site.nLine);
    if (!pAllowed)
        return;
    site.nAllowedBlocks = pAllowed->nMaxBlocks;
    // An entry without a maximum allows any number. With a maximum of 3, three blocks are Known
    // and four are Exceeded; bytes play no part.
    bool bWithin = !pAllowed->nMaxBlocks || site.nBlocks <= *pAllowed->nMaxBlocks;
    site.status = bWithin ? SiteStatus::Known : SiteStatus::Exceeded;
}

// File and line are unique to a site, so no two sites tie and the unstable std::sort still gives
// repeatable output.
bool ComesFirst(const Site& a, const Site& b)
{
    if (a.nBytes != b.nBytes)
        return a.nBytes > b.nBytes;
    if (a.nBlocks != b.nBlocks)
        return a.nBlocks > b.nBlocks;
    int nOrder = a.strFile.compare(b.strFile);
    return nOrder != 0 ? nOrder < 0 : a.nLine < b.nLine;
}

// Sorting indices moves far less than sorting the sites themselves.
std::vector<Site> Sorted(std::vector<Site> aSites)
{
    std::vector<std::size_t> anOrder(aSites.size());
    for (std::size_t i = 0; i < anOrder.size(); ++i)
        anOrder[i] = i;
    std::sort(anOrder.begin(), anOrder.end(),
              [&](std::size_t a, std::size_t b) { return ComesFirst(aSites[a], aSites[b]); });
    // Sites are moved out only once sorting is done, because the comparison reads them.
    std::vector<Site> aOut;
    aOut.reserve(aSites.size());
    for (std::size_t i : anOrder)
        aOut.push_back(std::move(aSites[i]));
    return aOut;
}

} // namespace

// Counts exceeded sites as well as new ones; without a baseline that is every site.
std::size_t Summary::NewSites() const
{
    return static_cast<std::size_t>(
        std::count_if(aSites.begin(), aSites.end(), [](const Site& s) { return Fails(s.status); }));
}

Summary Summarize(const std::vector<Block>& aBlocks, const CBaseline* pBaseline, bool bCountNull)
{
    Summary summary;
    // This condition and the one for null sites are opposites, so no block is counted twice or
    // lost.
    summary.aSites = Group(aBlocks, [&](const Block& b) { return bCountNull || !IsNullRecord(b); });
    if (!bCountNull) {
        summary.aNullSites = Group(aBlocks, [](const Block& b) { return IsNullRecord(b); });
        std::sort(summary.aNullSites.begin(), summary.aNullSites.end(), [](const Site& a, const Site& b) {
            int nOrder = a.strFile.compare(b.strFile);
            return nOrder != 0 ? nOrder < 0 : a.nLine < b.nLine;
        });
        for (const Site& s : summary.aNullSites)
            summary.nNullBlocks += s.nBlocks;
    }
    summary.bHasBaseline = pBaseline != nullptr;
    // Null sites are in neither these totals nor the baseline check.
    for (Site& site : summary.aSites) {
        summary.nBlocks += site.nBlocks;
        summary.nBytes += site.nBytes;
        if (pBaseline)
            ApplyBaseline(site, *pBaseline);
    }
    summary.aSites = Sorted(std::move(summary.aSites));
    return summary;
}

} // namespace KAVRA::REPORT
