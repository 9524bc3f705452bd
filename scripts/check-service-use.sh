#!/usr/bin/env bash
# Keeps the process container one way in: library code receives the services it uses through
# its constructor or the environment it is handed, and only the places below may call the
# global service(). Library code (project/) outside those places may not even include
# service/service.h, however the include names it: what it does not see, it cannot reach, and an
# unused include would only wait for its first call. Tests and benchmarks may include it to name
# the harness's container, so for them (and for everything else) the check looks, in every
# source that includes service/service.h (directly or through a header that does), for a call
# that is neither a member's (x.service(), p->service(), Type::service()) nor in a comment, and
# everywhere for a declaration of its own (Service& service(), or (void)) or a call through the
# global scope. Prints each offending line and fails when there is one. scripts/test-checks.sh
# tries it on every form.
set -euo pipefail
cd "$(dirname "$0")/.."

# The process entry, the container itself, the main loop and the end-to-end harness.
allowed='^(project/tessarin/|project/service/service\.(h|cpp)$|project/service/MainLoop\.(h|cpp)$|tests/e2e/harness/)'

source scripts/includes.sh

# Every source of the tree, committed or not, headers of every suffix among them.
sources=$(sources project tests bench fuzz)
# Every include as the compiler finds it: <service/service.h>, "service.h" beside it and
# "../service/service.h" name the same file.
included=$(printf '%s\n' $sources | includes)
declaration=project/service/service.h

# The sources that see the declaration: those that include it, or a file that does, followed
# through included files, whatever their suffix, to a fixed point.
seeing=$(printf '%s\n' "$included" | awk -F '\t' -v declaration="$declaration" '
  { from[NR] = $1; to[NR] = $4 }
  END {
    reaching[declaration] = 1
    do {
      grown = 0
      for (i = 1; i <= NR; i++)
        if ((to[i] in reaching) && !(from[i] in reaching)) { reaching[from[i]] = 1; grown = 1 }
    } while (grown)
    for (i = 1; i <= NR; i++) if (to[i] in reaching) print from[i]
  }' | sort -u)

# Prints the lines of the files (given on stdin) whose code, comments dropped, matches the pattern.
matching() { # matching PATTERN
  { xargs -r grep -HnE "$1" -- || true; } | PATTERN="$1" awk '{
    code = $0; sub(/^[^:]*:[^:]*:/, "", code); sub(/\/\/.*$/, "", code)
    if (code ~ ENVIRON["PATTERN"]) print }'
}

outside() { grep -vE "$allowed" || true; } # the files (on stdin) outside the allowed places

# The empty argument list, "()" with blanks or not, and of a declaration also "(void)".
call='service[[:space:]]*\([[:space:]]*\)'
declared='service[[:space:]]*\([[:space:]]*(void)?[[:space:]]*\)'
# A call not reached through a member access or a scope, where the declaration is seen (what
# stands before it, blanks aside, is no ".", "->", "::" nor part of a name); a call through
# the global scope, or a declaration of its own, needs no include.
offences=$( { printf '%s\n' $seeing | outside |
                matching "(^|[^.>:[:alnum:]_[:space:]]|[^.>:[:space:]][[:space:]]+|^[[:space:]]+)$call"
              printf '%s\n' $sources | outside |
                matching "(^|[^[:alnum:]_])::[[:space:]]*$call|Service[[:space:]]*&[[:space:]]*$declared"
              printf '%s\n' "$included" | ALLOWED=$allowed awk -F '\t' -v declaration="$declaration" \
                '$1 ~ /^project\// && $1 !~ ENVIRON["ALLOWED"] && $4 == declaration { print $1 ":" $2 ":" $3 }'
            } | sort -u)
[ -n "$offences" ] && printf '%s\n' "$offences"
offending=$([ -n "$offences" ] && echo 1 || echo 0)

if [ "$offending" -ne 0 ]; then
  echo "service() is called, or service/service.h included by library code, outside the process" \
       "entry, the container, the main loop and the end-to-end harness: hand the code what it uses" \
       "through its constructor or environment." >&2
  exit 1
fi
echo "service() is called only where it may be."
