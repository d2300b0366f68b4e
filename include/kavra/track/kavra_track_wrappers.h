/* SPDX-License-Identifier: MIT */
/* Its presence tells kavra/track.h that this folder is on the include path. */
