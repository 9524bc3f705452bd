#!/usr/bin/env bash
# The includes of sources, each with the file of the tree it names, found as the compiler finds
# it: a "quoted" name first beside the including file, then, as an <angled> one, below each
# folder of the include path (project/, the top, and tests/e2e/ for the harness). A check that
# looked only at one spelling (the quoted name from project/) would miss the same header
# reached as <service/service.h> or "../data/device.h". Sourced by the source checks; run
# alone, it lists the includes of every tracked source.

# includes: reads source paths, one a line, and prints, for each #include line of them,
# "source<TAB>line number<TAB>the include as written<TAB>the file it names", the file's path
# from the top, or empty for a header that is no tracked file (a system or library header).
includes() {
  { xargs -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' -- || true; } |
    awk '
      FNR == NR { tracked[$0] = 1; next }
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
        return path in tracked ? path : ""
      }
      BEGIN { searched = split("project . tests/e2e", search, " ") }
      {
        source = $0; sub(/:.*/, "", source)
        rest = substr($0, length(source) + 2)
        line = rest; sub(/:.*/, "", line)
        written = substr(rest, length(line) + 2)
        sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*/, "", written)
        quoted = substr(written, 1, 1) == "\""
        name = substr(written, 2)
        end = index(name, quoted ? "\"" : ">")
        if (end == 0) next
        name = substr(name, 1, end - 1)
        target = ""
        if (quoted) {
          folder = source
          if (!sub(/\/[^\/]*$/, "", folder)) folder = "."
          target = below(folder, name)
        }
        for (i = 1; target == "" && i <= searched; i++) target = below(search[i], name)
        printf "%s\t%s\t#include %s\t%s\n", source, line, substr(written, 1, end + 1), target
      }' <(git ls-files) -
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  cd "$(dirname "$0")/.."
  git ls-files | grep -E '\.(h|cpp)$' | includes
fi
