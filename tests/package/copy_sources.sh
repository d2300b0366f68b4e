#!/bin/bash
# SPDX-License-Identifier: MIT
# Copies the sources of this checkout as they are, tracked or new, without what git ignores
# (the builds), into DEST, for a release built elsewhere.
#
#   tests/package/copy_sources.sh DEST
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$1"
