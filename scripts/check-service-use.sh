#!/usr/bin/env bash
# Keeps the process container one way in: library code receives the services it uses through
# its constructor or the environment it is handed, and only the places below may call the
# global service(). Library code (project/) outside those places may not even include
# service/service.h: what it does not see, it cannot reach, and an unused include would only wait
# for its first call. Tests and benchmarks may include it to name the harness's container, so
# for them (and for everything else) the check looks, in every source that includes
# service/service.h (directly or through a header that does), for a call that is neither a
# member's (x.service(), p->service(), Type::service()) nor in a comment. Prints each offending
# line and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The process entry, the container itself, the main loop and the end-to-end harness.
allowed='^(project/tessarin/|project/service/service\.(h|cpp)$|project/service/MainLoop\.(h|cpp)$|tests/e2e/harness/)'

sources=$(git ls-files -- project tests bench fuzz | grep -E '\.(h|cpp)$' || true)

# The headers through which the declaration reaches a source, followed to a fixed point, as
# they are included (project headers from project/, the others from the top).
seeing='service/service\.h'
while :; do
  more=$(grep -lE "#include \"($seeing)\"" $sources | grep -E '\.h$' | sed -E 's#^project/##' |
         sed 's/[.]/\\./g' | sort -u | paste -sd'|' || true)
  next=$(printf '%s\n%s\n' "$seeing" "$more" | tr '|' '\n' | grep -v '^$' | sort -u | paste -sd'|')
  [ "$next" = "$(printf '%s\n' "$seeing" | tr '|' '\n' | sort -u | paste -sd'|')" ] && break
  seeing=$next
done

# Prints the lines of the files (given on stdin) whose code, comments dropped, matches the pattern.
matching() { # matching PATTERN
  { xargs -r grep -HnE "$1" -- || true; } | PATTERN="$1" awk '{
    code = $0; sub(/^[^:]*:[^:]*:/, "", code); sub(/\/\/.*$/, "", code)
    if (code ~ ENVIRON["PATTERN"]) print }'
}

candidates() { # candidates [PATTERN]: the sources outside the allowed places, or those including PATTERN
  if [ $# -eq 0 ]; then printf '%s\n' $sources; else grep -lE "$1" $sources || true; fi | grep -vE "$allowed" || true
}

# A call not reached through a member access or a scope, where the declaration is seen; a
# call through the global scope, or a declaration of its own, needs no include.
offences=$( { candidates "#include \"($seeing)\"" | matching '(^|[^.>:[:alnum:]_])service\(\)'
              candidates | matching '(^|[^[:alnum:]_])::[[:space:]]*service\(\)|Service[[:space:]]*&[[:space:]]*service\(\)'
              candidates | grep -E '^project/' | matching '^[[:space:]]*#[[:space:]]*include[[:space:]]*"service/service\.h"'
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
