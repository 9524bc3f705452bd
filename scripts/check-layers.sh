#!/usr/bin/env bash
# Keeps the libraries in their layers: a source of project/ (or VESK/) may include the headers of
# its own library and of the libraries below it, never of one above. LAYERS lists the libraries
# from the bottom up with the path prefixes of their files; a file belongs to the row of its
# longest matching prefix; an include belongs to the row of the file it names, quoted, angled or
# relative, and read as the preprocessor reads the directive (scripts/includes.sh), in every
# source of the tree, committed or not. An include that names its file through a macro has no
# file to check: it is refused too, and so is one of a file of the tree that is no source by its
# name, whose own includes would go unread. The order is total, so libraries that used one
# another would show here as an include upwards. Prints each offending include and fails when
# there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

LAYERS='
vesk       VESK/
util       project/util/
enums      project/enums/
callback   project/callback/
eventhub   project/eventhub/
mqtt       project/mqtt/
vesktime   project/vesktime/
request    project/request/
property   project/property/
database   project/data/database.h project/data/database/
migration  project/migration/
core       project/
tessarin   project/tessarin/
'

source scripts/includes.sh

sources project VESK | includes |
awk -F '\t' -v layers="$LAYERS" -v suffixes="$source_suffixes" '
  BEGIN {
    # A row that starts with blanks continues the library of the row before it.
    n = split(layers, rows, "\n")
    for (i = 1; i <= n; i++) {
      k = split(rows[i], field, " ")
      if (k == 0) continue
      first = 1
      if (rows[i] !~ /^[[:space:]]/) { names[++level] = field[1]; first = 2 }
      for (j = first; j <= k; j++) { prefix[++prefixes] = field[j]; rank[prefixes] = level }
    }
  }
  function layer(path,   i, best, length_) {
    for (i = 1; i <= prefixes; i++)
      if (index(path, prefix[i]) == 1 && length(prefix[i]) > length_) { best = rank[i]; length_ = length(prefix[i]) }
    return best
  }
  $4 == "?" { printf "%s:%s: %s: a macro names the file, which this check cannot follow\n", $1, $2, $3; bad = 1 }
  $4 ~ /^(project|VESK)\// && $4 !~ suffixes {
    printf "%s:%s: %s: the file is no source by its name, so its own includes go unread\n", $1, $2, $3; bad = 1
  }
  $4 ~ /^(project|VESK)\// {
    from = layer($1); to = layer($4)
    if (to > from) { printf "%s:%s: %s: %s is below %s\n", $1, $2, $3, names[from], names[to]; bad = 1 }
  }
  END {
    if (bad) { print "A library includes a header of a library above it (see LAYERS in scripts/check-layers.sh), one that a macro names, or a file without a source suffix (scripts/includes.sh): write the file'"'"'s name, and give it a source suffix." > "/dev/stderr"; exit 1 }
    print "Every include stays in its library or goes below it."
  }'
