/* SPDX-License-Identifier: MIT */
/* GNU extensions asked for before the first include. */
#define _GNU_SOURCE
#include <string.h>
#include <stdlib.h>
#include <stdio.h>
