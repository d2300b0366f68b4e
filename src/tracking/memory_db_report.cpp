// SPDX-License-Identifier: MIT
// The leak report at unload: every remaining record, highest address first, as a header line
// and a hex dump of the block; every name copy and node is freed as it is passed, the record
// slabs after.
#include "tracking/memory_db.h"
#include "report_line/report_line.h"

namespace KAVRA {

CMemoryDB::~CMemoryDB()
{
    if (PlatOthersEnded()) {
        ReportAbandoned(PlatSeizeLock(&m_cs));
        PlatLeaveLock(&m_cs);
        return;
    }
    {
        // Other threads may still be inside tracked calls (exit() leaves them running): they
        // finish first, and those that come later find an empty tree.
        CLockGuard guard(&m_cs);
        PlatBeginReport();
        DumpSubtree(m_pRoot);
        PlatEndReport();
        m_pRoot = nullptr;
        while (m_pSpare != nullptr) {
            MemoryNode* pNode = m_pSpare;
            m_pSpare = pNode->apChildren[0];
            PlatFree(pNode);
        }
        m_nSpare = 0;
        while (m_pSlabs != nullptr) {
            RecordSlab* pSlab = m_pSlabs;
            m_pSlabs = pSlab->pNext;
            PlatFree(pSlab);
        }
        m_nSlabUnused = 0;
        m_pFreeRecords = nullptr;
        m_bNullRecorded = false;
        if (m_pLastName != nullptr)
            FreeName(m_pLastName); // no record is left to use it
    }
    PlatDeleteLock(&m_cs);
}

namespace {

// Marks a record as reported, so that a second sighting in a half-changed tree is skipped.
char g_chReported;

} // namespace

// The report when the system has ended every other thread first (Windows, process exit),
// perhaps one inside a change of the tree: bWhole is false when one still held the lock.
// Every edit keeps each record reachable at each step and points at nothing given back, so
// every slot is read, whatever the counts say, and the records in flight too. Nothing is
// freed: one of the ended threads may hold the heap's lock. The system takes it all back.
void CMemoryDB::ReportAbandoned(bool bWhole)
{
    PlatBeginReport();
    DumpReachable(m_pRoot, 0, bWhole);
    if (!bWhole) {
        DumpReachable(m_pSplitNew, 0, bWhole);
        DumpReachable(m_pSplitRight, 0, bWhole);
        ReportOnce(m_pCurrent, bWhole);
    }
    PlatEndReport();
    // A tracked call from another module's teardown starts a new, empty tree.
    m_pRoot = nullptr;
    m_pCurrent = nullptr;
    m_pSplitRight = nullptr;
    m_pSplitNew = nullptr;
    m_pvResizing = nullptr;
    m_nSpare = 0;
    m_pSpare = nullptr;
    m_pSlabs = nullptr;
    m_nSlabUnused = 0;
    m_pFreeRecords = nullptr;
    m_bNullRecorded = false;
}

void CMemoryDB::DumpReachable(MemoryNode* pNode, int nDepth, bool bWhole)
{
    if (pNode == nullptr || nDepth >= kMaxDepth)
        return;
    for (int i = 0; i < 4; ++i) {
        DumpReachable(pNode->apChildren[i], nDepth + 1, bWhole);
        ReportOnce(pNode->apEntries[i], bWhole);
    }
    DumpReachable(pNode->apChildren[4], nDepth + 1, bWhole);
}

void CMemoryDB::ReportOnce(MemoryRecord* pRecord, bool bWhole)
{
    if (pRecord == nullptr || pRecord->pvBlock == &g_chReported)
        return;
    if (!bWhole && pRecord->pvBlock != nullptr && pRecord->pvBlock == m_pvResizing) {
        // The heap may already have this block back: its bytes cannot be read.
        PlatDebugOutput("kavra: a thread was ended while resizing a block; its record is left out\r\n");
    } else {
        ReportRecord(pRecord);
    }
    pRecord->pvBlock = &g_chReported;
}

void CMemoryDB::DumpSubtree(MemoryNode* pNode)
{
    if (pNode == nullptr)
        return;
    for (int i = 0; i < pNode->nEntries; ++i) {
        DumpSubtree(pNode->apChildren[i]);
        ReportRecord(pNode->apEntries[i]);
        FreeRecord(pNode->apEntries[i]);
    }
    DumpSubtree(pNode->apChildren[pNode->nEntries]);
    PlatFree(pNode);
}

namespace {

const char kDigits[] = "0123456789abcdef";

// A bounded text, as snprintf fills a buffer: what does not fit is dropped, and the text
// always ends with a terminating zero. Written out here because the C library's formatted
// printing drags locale and wide-character machinery into the module.
class CLineBuffer {
public:
    CLineBuffer(char* pch, size_t cch) : m_pch(pch), m_cchLeft(cch - 1) { *m_pch = '\0'; }
    void Text(const char* psz)
    {
        while (*psz != '\0' && m_cchLeft > 0) {
            *m_pch++ = *psz++;
            --m_cchLeft;
        }
        *m_pch = '\0';
    }
    void Decimal(int32_t n)
    {
        // Through the unsigned magnitude, so the most negative value needs no special case.
        uint32_t u = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
        char sz[12];
        char* pch = sz + sizeof(sz) - 1;
        *pch = '\0';
        do {
            *--pch = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (n < 0)
            *--pch = '-';
        Text(pch);
    }
    // Lowercase, at least cMinDigits digits with leading zeros.
    void Hex(uintptr_t u, int cMinDigits)
    {
        char sz[2 * sizeof(uintptr_t) + 1];
        char* pch = sz + sizeof(sz) - 1;
        *pch = '\0';
        int cDigits = 0;
        do {
            *--pch = kDigits[u & 15];
            u >>= 4;
            ++cDigits;
        } while (u != 0 || cDigits < cMinDigits);
        Text(pch);
    }

private:
    char* m_pch;
    size_t m_cchLeft;
};

} // namespace

void CMemoryDB::ReportRecord(const MemoryRecord* pRecord)
{
    // "%s(%d) Addr 0x%08x size %d\r\n", the address at pointer width: at least 8 lowercase
    // digits, exactly 8 on a 32-bit target. A longer line is cut to the buffer.
    char szLine[kcbReportLine];
    CLineBuffer line(szLine, sizeof(szLine));
    line.Text(pRecord->pszFile != nullptr ? pRecord->pszFile : "UNKNOWN FILE");
    line.Text("(");
    line.Decimal(pRecord->nLine);
    line.Text(") Addr 0x");
    line.Hex(reinterpret_cast<uintptr_t>(pRecord->pvBlock), 8);
    line.Text(" size ");
    line.Decimal(pRecord->cbBlock);
    line.Text("\r\n");
    PlatDebugOutput(szLine);

    const unsigned char* pb = static_cast<const unsigned char*>(pRecord->pvBlock);
    for (int64_t off = 0; off < pRecord->cbBlock; off += 16) {
        int64_t nRow = pRecord->cbBlock - off < 16 ? pRecord->cbBlock - off : 16;
        char szRow[16 * 3 + 1];
        char* pch = szRow;
        for (int64_t j = 0; j < nRow; ++j) {
            unsigned b = pb[off + j];
            *pch++ = kDigits[b >> 4];
            *pch++ = kDigits[b & 15];
            *pch++ = ' ';
        }
        *pch = '\0';
        PlatDebugOutput(szRow);
        PlatDebugOutput("\r\n");
    }
}

} // namespace KAVRA
