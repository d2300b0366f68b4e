// The leak report at unload: every remaining record, highest address first, as a header line
// and a hex dump of the block; every record, name copy and node is freed as it is passed.
#include "tracking/memory_db.h"

#include <inttypes.h>
#include <stdio.h>

namespace KAVRA {

CMemoryDB::~CMemoryDB()
{
    DumpSubtree(m_pRoot);
    m_pRoot = nullptr;
    while (m_nSpare > 0)
        PlatFree(m_apSpare[--m_nSpare]);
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

void CMemoryDB::ReportRecord(const MemoryRecord* pRecord)
{
    // The address goes through an unsigned integer of pointer width, never through %x: at
    // least 8 lowercase digits, exactly 8 on a 32-bit target.
    char szLine[4096];
    snprintf(szLine, sizeof(szLine), "%s(%d) Addr 0x%08" PRIxPTR " size %d\r\n",
             pRecord->pszFile != nullptr ? pRecord->pszFile : "UNKNOWN FILE", static_cast<int>(pRecord->nLine),
             reinterpret_cast<uintptr_t>(pRecord->pvBlock), static_cast<int>(pRecord->cbBlock));
    PlatDebugOutput(szLine);

    static const char kDigits[] = "0123456789abcdef";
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
