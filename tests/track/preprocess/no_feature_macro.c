/* SPDX-License-Identifier: MIT */
/* No feature macro of its own. */
#include <stdlib.h>
#include <string.h>
