#!/usr/bin/env bash
# The includes of sources, each with the file of the tree it names, found as the compiler finds
# it: a "quoted" name first beside the including file, then, as an <angled> one, below each
# folder of the include path (project/, the top, and tests/e2e/ for the harness). A check that
# looked only at one spelling (the quoted name from project/) would miss the same header
# reached as <service/service.h> or "../data/device.h". Sourced by the source checks; run
# alone, it lists the includes of every source.
#
# The files read are the sources of the working tree, tracked by git or not yet (those git
# ignores aside): a file the compiler is handed before it is committed counts as well. A source
# is a file whose name ends in a suffix of C or C++ (.h, .hh, .hpp, .hxx, .inc, .ipp, .tpp, .c,
# .cc, .cpp, .cxx). A directive is read as the compiler's preprocessor reads it: a UTF-8
# byte-order mark that opens the file is skipped, a line may end in CR LF, lines continued with
# a backslash (blanks between it and the line's end allowed) are joined, comments count as
# blanks, and "%:" is "#", so that "#/**/include", "%:include", "# include" after a comment
# and an include split over lines are all seen. Only directives are read: one in a branch of
# #if that is never compiled counts as well. An include whose file is given by a macro
# ("#include NAME", "#include STR(x)") names no file without the macro's expansion: it is
# listed with the target "?", and the layer check refuses it.

# The files of the working tree below the given paths (all of it without one), tracked or not,
# those git ignores and those deleted aside, one a line.
tree_files() {
  comm -23 <(git -c core.quotePath=off ls-files --cached --others --exclude-standard -- "$@" | sort -u) \
           <(git -c core.quotePath=off ls-files --deleted -- "$@" | sort -u)
}

# The sources among them.
source_suffixes='\.(h|hh|hpp|hxx|inc|ipp|tpp|c|cc|cpp|cxx)$'
sources() {
  tree_files "$@" | grep -E "$source_suffixes" || true
}

# includes: reads source paths, one a line, and prints, for each include directive of them,
# "source<TAB>line number<TAB>the include as written<TAB>the file it names", the file's path
# from the top, empty for a header that is no file of the tree (a system or library header),
# or "?" for one given by a macro.
includes() {
  { tr '\n' '\0' | xargs -0 -r awk "$directives" || true; } |
    awk -F '\t' '
      FNR == NR { present[$0] = 1; next }
      # The path without "." and "dir/.." steps; empty for one that leaves the top.
      function plain(path,   count, steps, kept, i, result) {
        count = split(path, steps, "/")
        kept = 0
        for (i = 1; i <= count; i++) {
          if (steps[i] == "" || steps[i] == ".") continue
          if (steps[i] == "..") { if (kept == 0) return ""; kept--; continue }
          step[++kept] = steps[i]
        }
        result = ""
        for (i = 1; i <= kept; i++) result = result (i > 1 ? "/" : "") step[i]
        return result
      }
      function below(folder, name,   path) {
        path = plain(folder "/" name)
        return path in present ? path : ""
      }
      BEGIN { searched = split("project . tests/e2e", search, " ") }
      {
        source = $1; line = $2; written = $3
        if (written !~ /^("[^"]*"|<[^>]*>)$/) { printf "%s\t%s\t#include %s\t?\n", source, line, written; next }
        quoted = substr(written, 1, 1) == "\""
        name = substr(written, 2)
        end = index(name, quoted ? "\"" : ">")
        name = substr(name, 1, end - 1)
        target = ""
        if (quoted) {
          folder = source
          if (!sub(/\/[^\/]*$/, "", folder)) folder = "."
          target = below(folder, name)
        }
        for (i = 1; target == "" && i <= searched; i++) target = below(search[i], name)
        printf "%s\t%s\t#include %s\t%s\n", source, line, substr(written, 1, end + 1), target
      }' <(tree_files) -
}

# The awk program that reads the files it is given as the preprocessor reads them before their
# directives: a byte-order mark at the file's start is no text, CR LF ends a line as LF does, a
# line ending in a backslash (blanks after it aside) goes on in the next; a comment is a blank,
# and a block comment over several lines does not end the line it stands in; string and
# character literals are no comments, and a raw string's text is left out. After each line that
# no backslash continues it calls logical_line(), which the program that uses it defines: the
# code read so far is in "code", the state the line ends in is "state" ("code", or "block" or
# "raw" inside a block comment or raw string that goes on), and "start" is the number of the
# logical line's first physical line that holds more than blanks.
lexer='
  # Reads the spliced line from the state the previous line left (code, block comment or raw
  # string) and adds its code to the logical line.
  function lex(text,   at, token, closing) {
    while (text != "") {
      if (state == "block") {
        at = index(text, "*/")
        if (at == 0) return
        code = code " "; text = substr(text, at + 2); state = "code"; continue
      }
      if (state == "raw") {
        at = index(text, closing_raw)
        if (at == 0) return
        text = substr(text, at + length(closing_raw)); state = "code"; continue
      }
      if (!match(text, /\/\*|\/\/|(^|[^A-Za-z0-9_])(u8|u|U|L)?R"|"|'\''/)) { code = code text; return }
      token = substr(text, RSTART, RLENGTH)
      if (token ~ /R"$/) {
        code = code substr(text, 1, RSTART + RLENGTH - 2)
        text = substr(text, RSTART + RLENGTH)
        at = index(text, "(")
        if (at == 0) return
        closing_raw = ")" substr(text, 1, at - 1) "\""
        text = substr(text, at + 1); state = "raw"; continue
      }
      code = code substr(text, 1, RSTART - 1)
      text = substr(text, RSTART)
      if (token == "//") { code = code " "; return }
      if (token == "/*") { text = substr(text, 3); state = "block"; continue }
      # A quote after a digit or letter separates digits (1'\''000); else a literal begins.
      if (token == "'\''" && code ~ /[A-Za-z0-9_]$/) { code = code token; text = substr(text, 2); continue }
      closing = token == "\"" ? "^\"([^\"\\\\]|\\\\.)*\"" : "^'\''([^'\''\\\\]|\\\\.)*'\''"
      if (!match(text, closing)) { code = code text; return }
      code = code substr(text, 1, RLENGTH); text = substr(text, RLENGTH + 1)
    }
  }
  FNR == 1 { state = "code"; code = ""; spliced = ""; sub(/^\357\273\277/, "") }
  {
    sub(/\r$/, "")
    # A logical line counts from its first physical line that holds more than blanks.
    if (spliced == "" && code ~ /^[ \t\f\v]*$/) start = FNR
    if (sub(/\\[ \t\f\v]*$/, "")) { spliced = spliced $0; next }
    line = spliced $0
    spliced = ""
    lex(line)
    logical_line()
  }
'

# The awk program that prints "source<TAB>line<TAB>what follows the directive's name" for each
# include directive of the files it is given, read by the lexer above: the header name with its
# quotes or angle brackets when it is one, else the rest of the directive, blanks squeezed. The
# digraph "%:" is "#".
directives=$lexer'
  function finish(   text, rest) {
    text = code
    code = ""
    if (text !~ /^[ \t\f\v]*(#|%:)[ \t\f\v]*(include|include_next|import)([^A-Za-z0-9_]|$)/) return
    sub(/^[ \t\f\v]*(#|%:)[ \t\f\v]*(include_next|include|import)[ \t\f\v]*/, "", text)
    if (match(text, /^"[^"]*"/) || match(text, /^<[^>]*>/)) rest = substr(text, 1, RLENGTH)
    else { rest = text; gsub(/[ \t\f\v]+/, " ", rest); sub(/ $/, "", rest) }
    printf "%s\t%d\t%s\n", FILENAME, start, rest
  }
  function logical_line() {
    if (state == "code") finish()
  }
'

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  cd "$(dirname "$0")/.."
  sources | includes
fi
