#!/usr/bin/env bash
# The layer check: every #include of src/ against the table in
# src/layers.txt. Fails, naming each file and line, on an include across a
# boundary the table does not open, on one that reaches around a folder's
# face to another of its files, and on one of a file that is not there.
# The test command runs it, and its self-test.
#
#   scripts/check-layers.sh [TREE]
#       Checks the checkout (or TREE, a copy of one: its src/ and include/).
#   scripts/check-layers.sh --self-test
#       Checks a copy of the checkout, which must pass, then copies with one
#       forbidden include planted in each, which must each fail, naming the
#       file the include was planted in.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

check() {
    local tree="$1"
    (cd "$tree" && find src -name '*.cpp' -o -name '*.h' | sort | xargs grep -Hn '^[[:space:]]*#[[:space:]]*include') |
        awk -v tree="$tree" '
        # The table: faces and allowances.
        FNR == NR {
            if ($1 == "face") { face[$2] = $3; faceOf[$3] = $2 }
            if ($1 == "allow") for (i = 3; i <= NF; ++i) allow[$2, $i] = 1
            next
        }
        function exists(path,   line) {
            if (path in known) return known[path]
            known[path] = (getline line < path) >= 0
            close(path)
            return known[path]
        }
        # The part a file of src/ belongs to.
        function part(path,   n, p) {
            n = split(path, p, "/")
            if (p[2] == "engine") {
                if (n == 3) return path ~ /\.h$/ ? "frame-headers" : "frame-sources"
                return "engine/" p[3]
            }
            return n >= 3 ? p[2] : ""
        }
        function fail(message) {
            print where ": " message
            failed = 1
        }
        {
            # grep gives "src/path:line:text".
            file = $0; sub(/:.*/, "", file)
            rest = substr($0, length(file) + 2)
            lineNo = rest; sub(/:.*/, "", lineNo)
            text = substr(rest, length(lineNo) + 2)
            where = file ":" lineNo
            from = part(file)
            if (from == "") next
            if (match(text, /<[^>]*>/)) {
                header = substr(text, RSTART + 1, RLENGTH - 2)
                if (header ~ /^libxml\// && !allow[from, "libxml2"])
                    fail(from " includes <" header ">: only the engine includes libxml2")
                next
            }
            if (!match(text, /"[^"]*"/)) { fail("an include this check cannot read: " text); next }
            header = substr(text, RSTART + 1, RLENGTH - 2)
            if (header == "Korvan.h") {
                if (!exists(tree "/include/Korvan.h")) fail("includes Korvan.h, which is not in include/")
                else if (!allow[from, "Korvan.h"]) fail(from " may not include Korvan.h")
                next
            }
            if (!exists(tree "/src/" header)) { fail("includes \"" header "\", which is no file of src/"); next }
            to = part("src/" header)
            if (to == from) next
            if (to == "frame-headers") {
                if (allow[from, "frame"] || allow[from, header]) next
                why = ""
                if (from !~ /^(engine\/|frame-)/) why = ": the handles reach the engine through engine/Engine.h alone"
                fail(from " may not include " header why)
                next
            }
            if (to == "frame-sources") { fail("includes a source file, " header); next }
            if (to ~ /^engine\//) {
                if (face[to] == "") { fail("the table names no face for " to); next }
                if (header != face[to]) {
                    fail("includes " header ", reaching around the face of " to " (" face[to] ")")
                    next
                }
                if (!allow[from, to]) fail(from " may not include " to " (" header ")")
                next
            }
            if (!allow[from, to]) fail(from " may not include " to " (" header ")")
        }
        END { exit failed }
        ' "$tree/src/layers.txt" -
}

self_test() {
    local work status=0
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' RETURN
    copy() {
        rm -rf "$work/tree" && mkdir -p "$work/tree" && cp -R "$here/src" "$here/include" "$work/tree/"
    }
    copy
    if ! check "$work/tree" >"$work/out"; then
        cat "$work/out"
        echo "layer check self-test: the unchanged tree fails"
        return 1
    fi
    # name | file the include is planted in | the include
    local plants=(
        'write includes parse|src/engine/write/Serializer.cpp|#include "engine/parse/Parse.h"'
        'xpath includes write|src/engine/xpath/XPath.cpp|#include "engine/write/Write.h"'
        'parse includes xpath|src/engine/parse/Parser.cpp|#include "engine/xpath/XPath.h"'
        'a folder reaches around a face|src/engine/xpath/SimplePaths.cpp|#include "engine/tree/TreeWalk.h"'
        'a lower folder includes a higher one|src/engine/text/TextCodec.cpp|#include "engine/tree/Tree.h"'
        'a frame header includes a folder|src/engine/Internal.h|#include "engine/text/Text.h"'
        'a handle reaches past Engine.h|src/node/XMLNode.cpp|#include "engine/Internal.h"'
        'libxml2 outside the engine|src/document/DocumentImpl.cpp|#include <libxml/tree.h>'
        'an include of no file|src/engine/tree/Lists.cpp|#include "engine/tree/Gone.h"'
    )
    local plant name file line
    for plant in "${plants[@]}"; do
        IFS='|' read -r name file line <<<"$plant"
        copy
        printf '%s\n' "$line" >>"$work/tree/$file"
        if check "$work/tree" >"$work/out"; then
            echo "layer check self-test: '$name' passes the check"
            status=1
        elif ! grep -q "^$file:" "$work/out"; then
            cat "$work/out"
            echo "layer check self-test: '$name' fails, but not at $file"
            status=1
        else
            echo "planted, and refused: $name ($(head -n 1 "$work/out"))"
        fi
    done
    return $status
}

case "${1:-}" in
    --self-test) self_test ;;
    -*)
        sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
    *)
        tree="${1:-$here}"
        if check "$tree"; then echo "layers: every include of src/ keeps to src/layers.txt"; else
            echo "layers: includes above break src/layers.txt"
            exit 1
        fi
        ;;
esac
