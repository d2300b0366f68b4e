// SPDX-License-Identifier: MIT
// File and standard stream access for the command line program.
#ifndef KAVRA_REPORT_FILE_IO_H
#define KAVRA_REPORT_FILE_IO_H

#include <cstdio>
#include <string>

namespace KAVRA::REPORT {

// Reports carry CR bytes that must reach the parser untranslated.
void SetBinaryMode(std::FILE* pStream);

// On failure returns false and sets `strError` to a reason.
bool ReadStream(std::FILE* pStream, std::string& strText, std::string& strError);
// `pbMissing`, when given, tells a file that does not exist from one that cannot be read.
bool ReadWholeFile(const std::string& strPath, std::string& strText, std::string& strError, bool* pbMissing = nullptr);
bool WriteWholeFile(const std::string& strPath, const std::string& strText, std::string& strError);

void WriteStream(std::FILE* pStream, const std::string& strText);

} // namespace KAVRA::REPORT

#endif
