// SPDX-License-Identifier: MIT
#include "report/file_io.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace KAVRA::REPORT {

// Moves whole texts between strings and C streams, untranslated where files are opened here, and
// reports failures as the system's errno message. ReadWholeFile opens the file and leaves the
// reading to ReadStream, which also takes a stream the caller has opened. SetBinaryMode switches
// off newline translation on Windows and does nothing elsewhere.
void SetBinaryMode(std::FILE* pStream)
{
#ifdef _WIN32
    _setmode(_fileno(pStream), _O_BINARY);
#else
    (void)pStream;
#endif
}

// Appends to strText without clearing it, and does not close the stream.
bool ReadStream(std::FILE* pStream, std::string& strText, std::string& strError)
{
    char szBuffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(szBuffer, 1, sizeof szBuffer, pStream)) > 0)
        strText.append(szBuffer, n);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart.
    if (std::ferror(pStream)) {
        strError = std::strerror(errno);
        return false;
    }
    return true;
}

// pbMissing may be null, and is written only when the file can't be opened.
bool ReadWholeFile(const std::string& strPath, std::string& strText, std::string& strError, bool* pbMissing)
{
    std::FILE* f = std::fopen(strPath.c_str(), "rb");
    if (!f) {
        if (pbMissing)
            *pbMissing = errno == ENOENT;
        strError = std::strerror(errno);
        return false;
    }
    bool bOk = ReadStream(f, strText, strError);
    std::fclose(f);
    return bOk;
}

bool WriteWholeFile(const std::string& strPath, const std::string& strText, std::string& strError)
{
    std::FILE* f = std::fopen(strPath.c_str(), "wb");
    if (!f) {
        strError = std::strerror(errno);
        return false;
    }
    bool bOk = std::fwrite(strText.data(), 1, strText.size(), f) == strText.size();
    if (!bOk)
        strError = std::strerror(errno);
    // Buffered data may be written only on closing, so a full disk can show up here first. fclose
    // stands before bOk so that the file is closed in either case, and an earlier write error
    // keeps its message.
    if (std::fclose(f) != 0 && bOk) {
        strError = std::strerror(errno);
        bOk = false;
    }
    return bOk;
}

void WriteStream(std::FILE* pStream, const std::string& strText)
{
    std::fwrite(strText.data(), 1, strText.size(), pStream);
    std::fflush(pStream);
}

} // namespace KAVRA::REPORT
