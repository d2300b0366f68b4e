/* SPDX-License-Identifier: MIT */
/* An older POSIX asked for before the first include: less is declared. */
#define _POSIX_C_SOURCE 200112L
#include <stdlib.h>
#include <string.h>
#include <malloc.h>
