// SPDX-License-Identifier: MIT
// The length of one line of the leak report, the one fact about its layout that the library
// and the report tool must share in code: the library formats each header into a buffer this
// size, and the tool recognises a header that was cut to fit it. Alone in its directory and
// free of includes, so that tools/report includes it without seeing the database or the
// platform layer.
#ifndef KAVRA_REPORT_LINE_H
#define KAVRA_REPORT_LINE_H

namespace KAVRA {

// Bytes in the buffer a header line is formatted into, the terminating NUL included. A longer
// header keeps its first kcbReportLine - 1 bytes and loses the rest, its line end with them.
enum { kcbReportLine = 4096 };

} // namespace KAVRA

#endif
