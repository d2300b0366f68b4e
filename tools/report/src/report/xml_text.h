// SPDX-License-Identifier: MIT
// Text inside XML documents: the JUnit writer's escaping.
#ifndef KAVRA_REPORT_XML_TEXT_H
#define KAVRA_REPORT_XML_TEXT_H

#include <string>
#include <string_view>

namespace KAVRA::REPORT {

// Bytes shown so that no XML 1.0 document is broken and no terminal reads an escape:
// valid UTF-8 passes, except C0 and C1 controls, DEL and the non-characters U+FFFE and
// U+FFFF; those and every byte of invalid UTF-8 become \xNN (or \u009b for a C1 control).
// Then &, <, >, " and ' become entities.
void AppendXmlText(std::string& strOut, std::string_view svBytes);

} // namespace KAVRA::REPORT

#endif
