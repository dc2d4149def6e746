#!/bin/sh
# mk/sources.list against the tree: every file it names exists, and every
# source of the solver folders is in some list (a file no list names would
# be built by no builder).
set -u
top=$1
cd "$top" || exit 1
words=$(sed -n 's/^SOURCES_[A-Za-z0-9_]* *= *//p' mk/sources.list | tr '\n' ' ')
status=0
for w in $words; do
  case $w in
    */*) [ -f "$w" ] || { echo "mk/sources.list names $w, which does not exist"; status=1; } ;;
    *) grep -q "^SOURCES_$w *=" mk/sources.list || { echo "mk/sources.list has no list $w"; status=1; } ;;
  esac
done
for f in $(find core host plain constrained tv mpi python/graphtv -name '*.cpp' -not -path 'host/forward/*' | sort); do
  echo " $words " | grep -q " $f " || { echo "$f is in no list of mk/sources.list"; status=1; }
done
exit $status
