#!/usr/bin/env bash
# Keeps a library source's own functions its own when the library is compiled in batches
# (CMakeLists.txt, HL_UNITY_BUILD): a batch is one translation unit, in which the functions of a
# source's unnamed namespace, or its static ones, and the functions of its neighbours with the
# same name join one overload set, so that a call may bind, without a word from the compiler, to
# another source's function. The batched library is hl_core, whose sources the folders'
# CMakeLists.txt give with hl_core_sources(SOURCES ...). For each of them the check takes the
# functions defined or declared in its unnamed namespaces (at any depth) and its static free
# functions, and fails when a function of the same name is defined in another of hl_core's
# sources, or in any header of project/ or VESK/ (which a neighbour may include), as a free
# function of any namespace, unnamed or not ("void Names::of()" among them); member functions
# meet none of them. Prints each place of each name that meets, and fails when there is one.
# Constants and types are not checked: two of one name in one namespace fail the batch build (a
# redefinition). The sources are read by universal-ctags (scripts/deps.sh); scripts/test-checks.sh
# tries the check on every form it must catch.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/includes.sh

ctags=$(command -v ctags-universal || command -v ctags || true)
if [ -z "$ctags" ] || ! "$ctags" --version 2>/dev/null | grep -q '^Universal Ctags'; then
  echo "check-batch-names.sh reads the sources with universal-ctags, which is not installed (scripts/deps.sh)." >&2
  exit 1
fi

# The sources hl_core_sources() adds, with their paths from the top, one a line.
batched=$(tree_files project | grep '/CMakeLists\.txt$' | xargs -r awk '
  FNR == 1 { folder = FILENAME; sub(/\/?CMakeLists\.txt$/, "", folder); inside = 0 }
  {
    sub(/#.*/, "")
    n = split($0, words, /[ \t()]+/)
    for (i = 1; i <= n; i++) {
      word = words[i]
      if (word == "") continue
      if (word == "hl_core_sources") { inside = 1; listing = 0; continue }
      if (!inside) continue
      if (word == "SOURCES") listing = 1
      else if (word == "DEPENDS") listing = 0
      else if (listing) print folder "/" word
    }
    if (inside && $0 ~ /\)/) inside = 0
  }' | sort -u)

# Every tag of project/ and VESK/ (the namespaces' names tell a qualified free function,
# "void Names::of()", from a member) as: name, file, line, kind, scope, kind of the scope, and
# properties ("static", ...). A header of any suffix is read as C++.
tags=$(sources project VESK | "$ctags" -L - -f - --language-force=C++ --kinds-C++=fpnvcstgu \
         --fields-C++=+{properties} -x \
         --_xformat='%N	%F	%n	%K	%{scope}	%{scopeKind}	%{C++.properties}')

printf '%s\n' "$tags" | BATCHED=$batched awk -F '\t' '
  BEGIN { n = split(ENVIRON["BATCHED"], list, "\n"); for (i = 1; i <= n; i++) if (list[i] != "") inBatch[list[i]] = 1 }
  { row[NR] = $0 }
  $4 == "namespace" { namespaces[($5 == "" ? "" : $5 "::") $1] = 1 }
  $4 ~ /^(class|struct|union)$/ { types[($5 == "" ? "" : $5 "::") $1] = 1 }
  END {
    for (r = 1; r <= NR; r++) {
      split(row[r], f, "\t")
      name = f[1]; file = f[2]; line = f[3]; kind = f[4]; scope = f[5]; scopeKind = f[6]; properties = f[7]
      # Lambdas are tagged as functions of generated names.
      if (name ~ /^__anon/ || (kind != "function" && kind != "prototype")) continue
      # A function of a namespace: the scope is one, or a qualified name that names one.
      if (!(scopeKind == "" || scopeKind == "namespace" ||
            (scopeKind ~ /^(class|struct)$/ && (scope in namespaces) && !(scope in types)))) continue
      own = scope ~ /(^|::)__anon/ || properties ~ /(^|,)static(,|$)/
      if (own && (file in inBatch)) { owned[name] = 1; place[name, file ":" line] = "own"; files[name, file] = 1 }
      else if (kind == "function" && ((file in inBatch) || file !~ /\.(c|cc|cpp|cxx)$/)) {
        if (!((name, file ":" line) in place)) place[name, file ":" line] = "free"
        files[name, file] = 1
      }
    }
    for (key in files) { split(key, part, SUBSEP); count[part[1]]++ }
    for (key in place) {
      split(key, part, SUBSEP)
      if (!(part[1] in owned) || count[part[1]] < 2) continue
      printf "%s\t%s: %s: %s\n", part[1], part[2], part[1],
             place[key] == "own" ? "a function of this source alone (unnamed namespace or static)" : "defined here too"
      bad = 1
    }
    exit bad
  }' | sort | cut -f 2- || {
  echo "A function of a source's own (in its unnamed namespace, or static) has the name of a function" \
       "defined in another source of hl_core or a header: in a batch (HL_UNITY_BUILD) a call may bind to" \
       "either. Name it after its file's own subject." >&2
  exit 1
}
echo "No function of a source's own meets another of its name in a batch."
