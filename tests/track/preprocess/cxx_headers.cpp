// SPDX-License-Identifier: MIT
// The C++ headers, with their own C headers inside.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
