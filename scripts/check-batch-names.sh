#!/usr/bin/env bash
# Keeps a library source's own names its own when the library is compiled in batches
# (CMakeLists.txt, HL_UNITY_BUILD): a batch is one translation unit, in which the functions of its
# sources with one name in one namespace join one overload set, so that a call may bind, without a
# word from the compiler, to another source's function, or to one that a header included by a
# neighbour declares (a header of another library, whose source defines it, among them); a
# variable that can be called (a lambda, a function pointer) hides, from the code of its
# namespace, every function of its name in the namespaces around it, a neighbour's among them;
# and a function hides a type of its name, so that "Reading(v)", which made a source's own
# Reading, calls a neighbour's function. The batched library is hl_core, whose sources the
# folders' CMakeLists.txt give with hl_core_sources(SOURCES ...). Two parts keep the names apart.
# The compiler refuses a free function of hl_core that is neither static nor in an unnamed
# namespace and that nothing declared before it (-Wmissing-declarations, an error with -Werror;
# CMakeLists.txt): a function the library shares is declared in its header, and a source's own
# one is static or in its unnamed namespace. This check does what no flag does: it tells a
# source's own names from those of its neighbours and the headers. For each of hl_core's sources
# it takes the functions defined or declared in its unnamed namespaces (at any depth) and its
# static free functions, function templates among them; the functions it defines in a named
# namespace that no header declares there, which the compiler lets through when they are inline,
# constexpr or templates, or when the source declares them itself; the variables of its
# namespaces (any, at any depth) and the types of its namespaces (classes, structs, unions, enums,
# aliases); and fails when one of them has the name of a function of another of hl_core's sources
# (defined, or declared static or in an unnamed namespace), or of a function defined or declared
# in any header of project/ or VESK/, as a free function of any namespace, unnamed or not ("void
# Names::of()" among them), or when a function of them has the name of a variable there; member
# functions meet none of them. Any header counts, not only those that a source of hl_core
# includes: a neighbour may include it tomorrow, and a batch's sources change with every source
# added before them. Prints each place of each name that meets, and fails when there is one.
# What it does not see: a function that a macro makes ("#define GETTER(name) int name() ..."),
# which universal-ctags does not expand; a function object whose name follows its class's closing
# brace on the next line ("struct { ... }" and then "tallyOf{};"), which it takes for no variable;
# a source's own declaration of a function that another library defines (one in a header is
# seen); the headers outside project/ and VESK/ (the system's, the libraries'); a type of a
# header that meets a function; and a type or variable that meets only variables or types: two
# of one name in one namespace fail the batch build (a redefinition), but one in a namespace
# within the other's hides it there without a word. The sources are read by universal-ctags
# (scripts/deps.sh); scripts/test-checks.sh tries the check on every form it must catch.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/includes.sh

ctags=$(command -v ctags-universal || command -v ctags || true)
if [ -z "$ctags" ] || ! "$ctags" --version 2>/dev/null | grep -q '^Universal Ctags'; then
  echo "check-batch-names.sh reads the sources with universal-ctags, which is not installed (scripts/deps.sh)." >&2
  exit 1
fi

# The files of project/ and VESK/, and the sources hl_core_sources() adds, with their paths from
# the top, one a line.
tree=$(tree_files project VESK)
batched=$(printf '%s\n' "$tree" | grep -E '^project/(.*/)?CMakeLists\.txt$' | xargs -r awk '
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

# The sources in which universal-ctags could miss a name are handed to it as copies, each at its
# own path below a folder of their own, written so that it does not: the code alone (comments
# blank; a line of the copy for each line of the source). It tags no function of a template whose
# return type is a template parameter before the last ("template <typename T, typename U> T
# larger(T, U)"), but tags it as a plain function once the head is blank: every template head is
# blanked once its closing ">" is found (the contents of its parentheses aside); one that meets
# ";", "{" or "}" before, which no head holds but in a default argument, is left as written. Nor
# does it tag a variable declared with braces after its class's body ("struct { ... } f{};"),
# which it tags with a "=" before the braces. A source that holds neither the word "template" nor
# a name between a "}" and a "{" is read as it is.
# The lines of a list, none for an empty one.
lines() { [ -z "$1" ] || printf '%s\n' "$1"; }
files=$(printf '%s\n' "$tree" | grep -E "$source_suffixes" || true)
copied=$(lines "$files" |
           { xargs -d '\n' -r grep -lE 'template|\}[[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\{' || true; })
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
folders=("$copies")
while IFS= read -r file; do [[ $file != */* ]] || folders+=("$copies/${file%/*}"); done <<<"$copied"
mkdir -p "${folders[@]}"
lines "$copied" | COPIES=$copies xargs -d '\n' -r awk '
  FNR == 1 { end_file(); open = ""; written = 0; copy = ENVIRON["COPIES"] "/" FILENAME }
  END { end_file() }
'"$lexer"'
  # Writes the line with its template heads blank; a head that it leaves open is held, with the
  # lines before it, until a later line closes it.
  function put(line,   text, done, head, at, depth, parens, c) {
    text = open == "" ? line : open "\n" line
    open = ""
    done = ""
    while (match(text, /(^|[^A-Za-z0-9_])template[ \t\f\v\n]*</)) {
      head = substr(text, RSTART, 1) == "t" ? RSTART : RSTART + 1
      depth = parens = 0
      for (at = RSTART + RLENGTH - 1; at <= length(text); at++) {
        c = substr(text, at, 1)
        if (c == "(" || c == "[") parens++
        else if (c == ")" || c == "]") { if (--parens < 0) break }
        else if (c == ";" || c == "{" || c == "}") break
        else if (parens == 0 && c == "<") depth++
        else if (parens == 0 && c == ">" && substr(text, at - 1, 1) != "-" && --depth == 0) break
      }
      if (at > length(text)) { open = done text; return }
      if (c == ">") {
        c = substr(text, head, at - head + 1)
        gsub(/[^\n]/, " ", c)
        done = done substr(text, 1, head - 1) c
        text = substr(text, at + 1)
      } else {
        done = done substr(text, 1, head + 7)
        text = substr(text, head + 8)
      }
    }
    print assigned(done text) >copy
  }
  # The text with a "=" between a name that follows a closing brace and its opening brace, the
  # keywords that open a block or a type aside.
  function assigned(text,   done, word) {
    done = ""
    while (match(text, /}[ \t\f\v]*[A-Za-z_][A-Za-z0-9_]*[ \t\f\v]*{/)) {
      word = substr(text, RSTART + 1, RLENGTH - 2)
      gsub(/[ \t\f\v]/, "", word)
      done = done substr(text, 1, RSTART + RLENGTH - 2)
      if (word !~ /^(class|do|else|enum|namespace|struct|try|union)$/) done = done "="
      text = substr(text, RSTART + RLENGTH - 1)
    }
    return done text
  }
  function logical_line() {
    put(code)
    # A block comment or raw string goes on: the code before it ends the line here.
    code = ""
    while (++written < FNR) put("")
  }
  function end_file() {
    if (open != "") print assigned(open) >copy
    if (copy != "") close(copy)
  }
'

# Every tag of project/ and VESK/ (the namespaces' names tell a qualified free function,
# "void Names::of()", from a member) as: name, file, line, kind, scope, kind of the scope, and
# properties ("static", ...), a copy's file below the copies' folder. A header of any suffix is
# read as C++.
tags=$(printf '%s\n' "$files" | COPIED=$copied COPIES=$copies awk '
         BEGIN { n = split(ENVIRON["COPIED"], list, "\n"); for (i = 1; i <= n; i++) copied[list[i]] = 1 }
         { print ($0 in copied ? ENVIRON["COPIES"] "/" : "") $0 }' |
       "$ctags" -L - -f - --language-force=C++ --kinds-C++=fpnvcstgu \
         --fields-C++=+{properties} -x \
         --_xformat='%N	%F	%n	%K	%{scope}	%{scopeKind}	%{C++.properties}')

printf '%s\n' "$tags" | BATCHED=$batched COPIES=$copies awk -F '\t' '
  BEGIN { n = split(ENVIRON["BATCHED"], list, "\n"); for (i = 1; i <= n; i++) if (list[i] != "") inBatch[list[i]] = 1 }
  { row[NR] = $0 }
  $4 == "namespace" { namespaces[($5 == "" ? "" : $5 "::") $1] = 1 }
  $4 ~ /^(class|struct|union)$/ { types[($5 == "" ? "" : $5 "::") $1] = 1 }
  # Reads row r into name, file, line, kind, scope, scopeKind, properties, type, batched and
  # header; true for a type, variable or free function of a namespace, the tags the check reads.
  function read_row(r,   f) {
    split(row[r], f, "\t")
    name = f[1]; file = f[2]; line = f[3]; kind = f[4]; scope = f[5]; scopeKind = f[6]; properties = f[7]
    if (index(file, ENVIRON["COPIES"] "/") == 1) file = substr(file, length(ENVIRON["COPIES"]) + 2)
    batched = file in inBatch
    header = file !~ /\.(c|cc|cpp|cxx)$/
    # Lambdas are tagged as functions of generated names, and unnamed types as types.
    type = kind ~ /^(class|struct|union|enum|typedef)$/
    if (name ~ /^__anon/ || (!type && kind != "function" && kind != "prototype" && kind != "variable")) return 0
    # Of a namespace: the scope is one, or a qualified name that names one.
    return scopeKind == "" || scopeKind == "namespace" ||
           (scopeKind ~ /^(class|struct)$/ && (scope in namespaces) && !(scope in types))
  }
  END {
    # The free functions that a header declares or defines, by namespace: those the library shares.
    for (r = 1; r <= NR; r++)
      if (read_row(r) && header && (kind == "function" || kind == "prototype")) shared[scope, name] = 1
    for (r = 1; r <= NR; r++) {
      if (!read_row(r)) continue
      if (!batched && !header) continue
      if (type) {
        # A function of its name in a neighbour hides it.
        if (!batched) continue
        owned[name] = 1
        place[name, file ":" line] = "type"
      } else if (kind == "variable") {
        # A lambda or a function pointer that hides a function of its name, wherever it stands.
        if (batched) owned[name] = 1
        place[name, file ":" line] = "variable"
      } else if (batched && (scope ~ /(^|::)__anon/ || properties ~ /(^|,)static(,|$)/)) {
        owned[name] = 1
        place[name, file ":" line] = "own"
        functions[name] = 1
      } else if (batched && kind == "function" && !((scope, name) in shared)) {
        # Defined in a named namespace, declared in no header: the compiler lets it through when it
        # is inline, constexpr or a template, or when the source declares it itself.
        owned[name] = 1
        place[name, file ":" line] = "undeclared"
        functions[name] = 1
      } else if (kind == "function" || header) {
        if (!((name, file ":" line) in place)) place[name, file ":" line] = kind == "function" ? "free" : "declared"
        functions[name] = 1
      } else continue
      files[name, file] = 1
    }
    what["own"] = "a function of this source alone (unnamed namespace or static)"
    what["undeclared"] = "a function of this source alone (of a named namespace, declared in no header)"
    what["free"] = "defined here too"
    what["declared"] = "declared here too"
    what["type"] = "a type of a namespace, which a function of its name hides"
    what["variable"] = "a variable of a namespace, which hides the functions of its name there when it is callable"
    for (key in files) { split(key, part, SUBSEP); count[part[1]]++ }
    for (key in place) {
      split(key, part, SUBSEP)
      if (!(part[1] in owned) || !(part[1] in functions) || count[part[1]] < 2) continue
      printf "%s\t%s: %s: %s\n", part[1], part[2], part[1], what[place[key]]
      bad = 1
    }
    exit bad
  }' | sort | cut -f 2- || {
  echo "A function of a source's own (in its unnamed namespace, static, or of a named namespace and declared" \
       "in no header), or a variable or type of a" \
       "source's namespace, has the name of a function (or a variable) of another source of hl_core or a" \
       "header: in a batch (HL_UNITY_BUILD) a call may bind to either, or find the variable, and a function" \
       "hides the type. Name it after its file's own subject." >&2
  exit 1
}
echo "No function of a source's own, nor a variable or type of its namespaces, meets a function of its name in a batch."
