#!/usr/bin/env bash
# Runs the source checks on a small tree of their own: a source for each case, holding one
# form, which the check must name (refuse) or leave alone (pass). A check that no longer sees
# a form (an include spelled another way, a declaration written otherwise) fails here, before
# it passes a tree that holds it. The batch check's functions meet across sources: its cases
# come in groups that share a name, and those of project/core are the batched library's (the
# tree's project/core/CMakeLists.txt). Each check runs once over all its cases, naming every
# offending source. The batch check's other part is the compiler's: two sources with a function
# of one name each are compiled in one batch with the options this project configures for
# hl_core, which must refuse them. The check of the service unit's promises has cases of its
# own: the project's unit, changed by each. The whole takes seconds, most of them the project's
# configuration for the compiler's part. scripts/test.sh runs it before the checks.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

tree=$(mktemp -d)
build=$(mktemp -d)
trap 'rm -rf "$tree" "$build"' EXIT
mkdir -p "$tree/scripts"
cp scripts/check-layers.sh scripts/check-service-use.sh scripts/check-batch-names.sh scripts/includes.sh \
  "$tree/scripts/"
cd "$tree"
git init -q .
# The headers that the cases include; one names no source by its suffix, and one is a header
# that sees the container.
for header in project/service/service.h project/data/device.h project/util/log.h project/util/Text.h \
              project/tessarin/Entry.h project/util/rows.def tests/x/Sees.hpp; do
  mkdir -p "$(dirname "$header")"
  : >"$header"
done
echo '#include "service/service.h"' >tests/x/Sees.hpp
git add -A

# check | folder of the source [suffix, .cpp when none] [untracked: not added to git] | its text
# ("\n" between lines, "\r" a CR, "\xef" a byte) | what the check must do
cases='
layers      | project/util      | #include "data/device.h"                                   | refuse
layers      | project/util      | #include "../data/device.h"                                | refuse
layers      | project/util      | #include <data/device.h>                                   | refuse
layers      | project/util      | #  include "../../project/data/device.h"                   | refuse
layers      | project/util      | #include \\\n  "data/device.h"                             | refuse
layers      | project/util      | #/**/include "data/device.h"                               | refuse
layers      | project/util      | /* a comment\n*/ #include "data/device.h"                  | refuse
layers      | project/util      | #define H "data/device.h"\n#include H                      | refuse
layers      | project/util      | #define S(x) #x\n#include S(data/device.h)                 | refuse
layers      | project/util      | const char* s = "/*";\n#include "data/device.h"            | refuse
layers      | project/util      | auto s = R"x(/*)x";\n#include "data/device.h"              | refuse
layers      | project/util      | /*\n#include "data/device.h"\n*/\n// #include "data/device.h" | pass
layers      | project/util      | auto s = R"(\n#include "data/device.h"\n)";               | pass
layers      | project/util      | %:include "data/device.h"                                  | refuse
layers      | project/util      | %: include "data/device.h"                                 | refuse
layers      | project/util      | \xef\xbb\xbf#include "data/device.h"                        | refuse
layers      | project/util .hpp | #include "data/device.h"                                   | refuse
layers      | project/util .inc | #include "data/device.h"                                   | refuse
layers      | project/util .h untracked | #include "data/device.h"                           | refuse
layers      | project/util      | #include \\\r\n  "data/device.h"                         | refuse
layers      | project/util      | #include "rows.def"                                        | refuse
layers      | project/data      | #include "tessarin/Entry.h"                                | refuse
layers      | project/util      | #include "util/log.h"\n#include "Text.h"\n#include <string> | pass
layers      | project/data      | #include "../util/log.h"\n#include <util/Text.h>           | pass
layers      | project/util      | #include \\\r\n  "util/log.h"\r\n#include "Text.h"\r     | pass
layers      | project/util      | #include \\ \t\n  "util/log.h"                              | pass
layers      | project/tessarin  | #include "data/device.h"\n#include "Entry.h"               | pass
service-use | project/data      | #include "service/service.h"                               | refuse
service-use | project/data      | #include <service/service.h>                               | refuse
service-use | project/data      | #include "../service/service.h"                            | refuse
service-use | project/service   | #include "service.h"                                       | refuse
service-use | tests/x           | Service& service();                                        | refuse
service-use | tests/x           | Service& service(void);                                    | refuse
service-use | tests/x           | Service &service ( void );                                 | refuse
service-use | tests/x           | void f() { ::service(); }                                  | refuse
service-use | tests/x           | #include "service/service.h"\nvoid f() { service(); }      | refuse
service-use | tests/x           | #include <service/service.h>\nvoid f() { service(); }      | refuse
service-use | tests/x           | #include "service/service.h"\nint f() { return service ( ); } | refuse
service-use | project/data      | %:include "service/service.h"                              | refuse
service-use | tests/x .hpp untracked | #include "service/service.h"\nvoid f() { service(); } | refuse
service-use | tests/x           | #include "Sees.hpp"\nvoid f() { service(); }               | refuse
service-use | tests/x           | #include <service/service.h>                               | pass
service-use | tests/x           | #include "service/service.h"\nvoid f() { x.service(); p->service(); p -> service(); X::service(); } // service() | pass
service-use | project/tessarin  | #include <service/service.h>\nvoid f() { service(); }      | pass
batch-names | project/core      | namespace {\nint kindOf(int v) { return v; }\n}        | refuse
batch-names | project/core      | namespace {\nint kindOf(long) { return 1; }\n}         | refuse
batch-names | project/core      | static int levelOf(int v) { return v; }                   | refuse
batch-names | project/core      | namespace Home {\nint levelOf(long) { return 1; }\n}    | refuse
batch-names | project/core      | namespace Home::Rooms {\nnamespace {\ntemplate <typename T>\nT twice(T v)\n{\n    return v + v;\n}\n}\n} | refuse
batch-names | project/core      | int twice(int v) { return v; }                            | refuse
batch-names | project/core      | namespace {\n[[nodiscard]] constexpr auto later(int v) -> int { return v; }\n} | refuse
batch-names | project/core .h   | inline int later(long) { return 1; }                      | refuse
batch-names | project/core      | namespace {\nstatic inline std::size_t areaOf(long) noexcept { return 1; }\n} | refuse
batch-names | project/core .h   | namespace Shapes {\nint areaOf(int v);\n}                 | refuse
batch-names | project/core      | int Shapes::areaOf(int v)\n{\n    return v;\n}            | refuse
batch-names | project/core      | static int widthOf(int);\nint widthOf(int v) { return v; } | refuse
batch-names | project/core      | namespace Home {\nint widthOf(long) { return 1; }\n}    | refuse
batch-names | project/core      | namespace {\nint depthOf(int v) { return v; }\nint heightOf(int v) { return v; }\n} | pass
batch-names | project/core      | struct Box {\n    int depthOf() const { return 0; }\n    static int depthOf(int);\n};\nint Box::depthOf(int v) { return v; }\nint Cabinet::depthOf(long) { return 1; } | pass
batch-names | project/core      | int heightOf(int v);\nint heightUsed() { return heightOf(1); }\n// int depthOf(int v) { return v; }\nconst char* text = "int depthOf(int) { }"; | pass
batch-names | project/util      | namespace {\nint heightOf(long) { return 1; }\n}        | pass
batch-names | project/core      | namespace Home {\nnamespace {\ntemplate <typename T, // the answer; U the other one\n          typename U>\nT larger(T a, U b)\n{\n    return a > b ? a : T(b);\n}\n}\n} | refuse
batch-names | project/core      | namespace {\nint larger(int a, long b) { return a > b ? a : int(b); }\n} | refuse
batch-names | project/core      | namespace Home::Rooms {\nnamespace {\nconst auto spanOf = [](int v) { return 2 * v; };\n}\n} | refuse
batch-names | project/core      | namespace Home::Rooms {\nint doubled(int v);\nconstexpr int (*reachOf)(int) = &doubled;\n} | refuse
batch-names | project/core      | namespace Home {\nconstexpr struct {\n    int operator()(int v) const { return v; }\n} tallyOf{};\n} | refuse
batch-names | project/core      | int spanOf(int v) { return v; }\nint reachOf(int v) { return v; }\nint tallyOf(int v) { return v; } | refuse
batch-names | project/core      | namespace {\nconstexpr int kDepth = 1;\n}                   | pass
batch-names | project/core      | namespace Home::Rooms {\nconstexpr int kDepth = 2;\n}       | pass
batch-names | project/util .h   | namespace Home {\nint shadeOf(int v);\n}                  | refuse
batch-names | project/util      | namespace Home {\nint shadeOf(int v) { return v; }\n}    | pass
batch-names | project/core      | namespace Home {\nnamespace {\nint shadeOf(long) { return 1; }\n}\n} | refuse
batch-names | project/core      | namespace Home {\nstruct Reading {\n    int value;\n};\n}  | refuse
batch-names | project/core      | namespace {\nusing Tone = int;\n}                        | refuse
batch-names | project/core      | namespace Home {\nint Reading(int v) { return v; }\n}\nstatic int Tone(long) { return 1; } | refuse
batch-names | project/core      | namespace {\nenum class Meter { low };\nint Meter(int v) { return v; }\n} | pass
batch-names | project/core      | namespace Home {\nconstexpr int portionOf(long parts) { return int(parts); }\n} | refuse
batch-names | project/core      | namespace Home {\ntemplate <typename T>\nint portionOf(T parts) { return int(parts) * 100; }\n} | refuse
batch-names | project/core      | namespace Home {\nint cutOf(long parts);\nint cutOf(long parts) { return int(parts); }\n} | refuse
batch-names | project/core      | namespace Home {\ninline int cutOf(int parts) { return parts * 100; }\n} | refuse
batch-names | project/core .h   | namespace Home {\nint sliceOf(int parts);\n}\nnamespace Home::Rooms {\nint sliceOf(long parts);\n} | pass
batch-names | project/core      | namespace Home {\nint sliceOf(int parts) { return parts; }\n}\nint Home::Rooms::sliceOf(long parts) { return int(parts); } | pass
'

# Reads the next case into check, folder, text and wanted, without the blanks around them.
read_case() {
  local var
  IFS='|' read -r check folder text wanted || return 1
  for var in check folder text wanted; do
    local -n field=$var
    field=${field#"${field%%[![:space:]]*}"}
    field=${field%"${field##*[![:space:]]}"}
  done
}

# Writes each case's source: <folder>/Case<number><suffix>, added to git unless it is untracked.
sources=()
tracked=()
while read_case; do
  [ -n "$check" ] || continue
  read -r where suffix untracked <<<"$folder"
  [[ $suffix == .* ]] || { untracked=$suffix; suffix=.cpp; }
  sources+=("$where/Case$((${#sources[@]} + 1))$suffix")
  [ "$untracked" = untracked ] || tracked+=("${sources[-1]}")
  folders+=("$where")
done <<<"$cases"
mkdir -p "${folders[@]}"
number=0
while read_case; do
  [ -n "$check" ] || continue
  printf '%b\n' "$text" >"${sources[number]}"
  number=$((number + 1))
done <<<"$cases"
git add -- "${tracked[@]}"
# The batched library: the sources of project/core, listed as its folder's CMakeLists.txt lists them.
{
  printf 'hl_core_sources(\n  SOURCES # the cases\n'
  for source in "${sources[@]}"; do [[ $source != project/core/*.cpp ]] || printf '    %s\n' "${source#project/core/}"; done
  printf '  DEPENDS\n    hl_util)\n'
} >project/core/CMakeLists.txt

failures=0
for name in layers service-use batch-names; do
  status=0
  output=$'\n'$(bash "scripts/check-$name.sh" 2>/dev/null) || status=$?
  [ "$status" -ne 0 ] || { echo "check-$name.sh passed a tree that it must refuse" >&2; failures=$((failures + 1)); }
  number=0
  while read_case; do
    [ -n "$check" ] || continue
    source=${sources[number]}
    number=$((number + 1))
    [ "$check" = "$name" ] || continue
    if [[ $output == *$'\n'"$source:"* ]]; then got=refuse; else got=pass; fi
    if [ "$got" != "$wanted" ]; then
      echo "check-$name.sh should $wanted $source, which holds: $text" >&2
      failures=$((failures + 1))
    fi
  done <<<"$cases"
done

# The service unit's promises (check-unit-promises.sh): the project's unit, changed by each
# case's sed script, which the check must refuse or pass. The unit names the daemon
# /usr/bin/tessarin, where `--prefix /usr` installs it.
unit_cases='
                                                               | pass
/^\[Install\]/,$d                                              | refuse
/^\[Install\]/d                                                | refuse
s/^Wants=.*/Wants=mosquitto2.service/                          | refuse
s/^After=.*/After=network.target/                              | refuse
/^Wants=/a Wants=                                              | refuse
s/^ExecStart=.*/ExecStart=\/usr\/local\/bin\/tessarin/         | refuse
s/^Restart=.*/Restart=always/                                  | refuse
/^RestartSec=/a Restart=no                                     | refuse
s/^RestartSec=.*/RestartSec=10s/                               | refuse
s/^StateDirectory=.*/StateDirectory=hollant\/tessarin-old/     | refuse
s/^RuntimeDirectory=.*/# RuntimeDirectory=tessarin/            | refuse
s/^WantedBy=.*/WantedBy=default.target/                        | refuse
s/^Wants=.*/Wants = network.target \\\n  mosquitto.service/    | pass
s/^StateDirectory=.*/StateDirectory=cache hollant\/tessarin/   | pass
'
while IFS='|' read -r edit wanted; do
  wanted=${wanted//[[:space:]]/}
  [ -n "$wanted" ] || continue
  edit=${edit%"${edit##*[![:space:]]}"}
  edit=${edit#"${edit%%[![:space:]]*}"}
  sed "$edit" "$top/dist/tessarin.service" >"$tree/tessarin.service"
  if bash "$top/scripts/check-unit-promises.sh" "$tree/tessarin.service" /usr/bin/tessarin >/dev/null; then
    got=pass
  else
    got=refuse
  fi
  if [ "$got" != "$wanted" ]; then
    echo "check-unit-promises.sh should $wanted the unit changed by the sed script: $edit" >&2
    failures=$((failures + 1))
  fi
done <<<"$unit_cases"

# The compiler's part of the batch check: a function of a named namespace that nothing declared
# before fails hl_core's build. The issue's form: two sources' own "shareOf", neither static nor
# in an unnamed namespace, each called by its own source; in one batch the second source's call
# binds the first's function (300 for 3). Moved to the sources' unnamed namespaces they compile
# (the names' part is check-batch-names.sh's, above), which shows that the refusal is the flag's.
# Both are compiled as the first batch of a unity build of hl_core, with its configured command.
bash "$top/scripts/configure.sh" "$build" -DHL_UNITY_BUILD=ON -DHL_BUILD_TESTS=OFF -DHL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DHL_CCACHE=OFF
batch_command=$(sed -n 's|^ *"command": "\(.*/hl_core\.dir/Unity/unity_0_cxx\.cxx\)",$|\1|p' \
                  "$build/compile_commands.json" | sed 's/\\\(["\\]\)/\1/g; s/ -o .*//')
[ -n "$batch_command" ] || { echo "No command compiles hl_core's first batch in $build/compile_commands.json" >&2; exit 1; }
# compile_batch OPENING CLOSING: compiles the two sources, each function between OPENING and
# CLOSING, as one batch; prints the compiler's complaints and fails as the compile does.
compile_batch() {
  local opening=$1 closing=$2
  printf '%b' "namespace Home {\n${opening}int shareOf(int parts)\n{\n    return parts * 100;\n}\n$closing" \
    "struct Percent {\n    int of() const { return shareOf(3); }\n};\n}\n" >"$build/Percent.cpp"
  printf '%b' "namespace Home {\n${opening}int shareOf(long parts)\n{\n    return int(parts);\n}\n$closing" \
    "struct Parts {\n    int of() const { return shareOf(3); }\n};\n}\n" >"$build/Parts.cpp"
  printf '#include "%s"\n' "$build/Percent.cpp" "$build/Parts.cpp" >"$build/batch.cxx"
  (cd "$build" && eval "$batch_command -fsyntax-only batch.cxx" 2>&1)
}
if complaints=$(compile_batch '' '') ||
   [[ $complaints != *"$build/Percent.cpp:"*missing-declarations* ||
      $complaints != *"$build/Parts.cpp:"*missing-declarations* ]]; then
  echo "hl_core's compile options should refuse the shareOf of either source, of a named namespace and" \
       "declared nowhere before: $complaints" >&2
  failures=$((failures + 1))
fi
if ! complaints=$(compile_batch 'namespace {\n' '}\n') || [ -n "$complaints" ]; then
  echo "hl_core's compile options should compile the shareOf of the sources' unnamed namespaces: $complaints" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) of the source checks failed." >&2
  exit 1
fi
echo "The source checks refuse and pass what they should."
