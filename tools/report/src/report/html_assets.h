// SPDX-License-Identifier: MIT
// The report page's script and style sheet, compiled in from src/html/ so the page needs no
// file beside it.
#ifndef KAVRA_REPORT_HTML_ASSETS_H
#define KAVRA_REPORT_HTML_ASSETS_H

namespace KAVRA::REPORT {

extern const char kHtmlScript[];
extern const char kHtmlStyle[];

} // namespace KAVRA::REPORT

#endif
