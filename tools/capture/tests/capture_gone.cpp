// SPDX-License-Identifier: MIT
// A DLL that the test build keeps away from the programs that import it.
extern "C" __declspec(dllexport) int CaptureGone(void) { return 0; }
