#!/usr/bin/env bash
# Checks the floors of src/: no folder includes a header of a folder on a
# higher floor, and no folders include each other, directly or round a longer
# loop. The floor order is read from the "Floors" section of
# docs/ARCHITECTURE.md (the indented line of folders joined by "<"); a folder
# of src/ missing from it fails too. With --graph, prints the folder-to-folder
# includes as "from -> to, to, ...".
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
doc="$root/docs/ARCHITECTURE.md"
src="$root/src"

# The floor order: "base < session < ... < filter", one indented block that
# may run over several lines.
order="$(awk '
    /^## Floors/ { inside = 1; next }
    /^## / { inside = 0 }
    inside && /^    / && /</ { printf "%s ", $0 }
' "$doc")"
if [[ -z "$order" ]]; then
    echo "check-floors: no floor order found in $doc" >&2
    exit 1
fi

# Every folder-to-folder include as "from to", once.
edges="$(cd "$src" && grep -rHoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' --include='*.h' \
    --include='*.cpp' --include='*.c' . |
    sed -E 's#^\./([a-z_]+)/[^:]*:.*"([a-z_]+)/$#\1 \2#' | awk '$1 != $2' | sort -u)"
folders="$(cd "$src" && find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)"

if [[ "${1:-}" == "--graph" ]]; then
    awk '{ to[$1] = to[$1] (to[$1] ? ", " : "") $2 } END { for (f in to) print f " -> " to[f] }' \
        <<<"$edges" | sort
    exit 0
fi

awk -v order="$order" -v folders="$folders" '
    BEGIN {
        n = split(order, floors, "<")
        for (i = 1; i <= n; i++) {
            m = split(floors[i], names, /[ ,]+/)
            for (j = 1; j <= m; j++) if (names[j] != "") floor[names[j]] = i
        }
        k = split(folders, list, "\n")
        for (i = 1; i <= k; i++) {
            if (list[i] == "") continue
            present[list[i]] = 1
            if (!(list[i] in floor)) {
                print "check-floors: src/" list[i] "/ is on no floor of docs/ARCHITECTURE.md"
                bad = 1
            }
        }
    }
    NF == 2 {
        from = $1; to = $2
        if (!(from in present) || !(to in present)) next  # not a folder of src/
        if ((from in floor) && (to in floor) && floor[to] > floor[from]) {
            print "check-floors: " from "/ includes " to "/, a higher floor"
            bad = 1
        }
        if (!((from, to) in edge)) { edge[from, to] = 1; out[from]++ }
    }
    END {
        # Folders that include nothing left are peeled off until none is;
        # whatever remains is on a loop or includes one that is.
        do {
            peeled = 0
            for (f in present) {
                if (gone[f] || out[f] > 0) continue
                gone[f] = 1; peeled = 1
                for (key in edge) {
                    split(key, pair, SUBSEP)
                    if (pair[2] == f && !gone[pair[1]]) out[pair[1]]--
                }
            }
        } while (peeled)
        for (f in present) if (!gone[f]) loop = loop " " f
        if (loop != "") {
            print "check-floors: folders on or leading into an include loop:" loop
            bad = 1
        }
        exit bad
    }
' <<<"$edges"
