#!/usr/bin/env bash
# Checks a built plug-in file the way a host's loader sees it: it exports
# mexFunction under the version node MEX and nothing else, imports the
# large-array names of the host interface and never their plain forms,
# needs libmx.so and libmex.so, and asks no C++ runtime of the host.
set -u
failures=0
fail() { echo "FAIL $1: $2"; failures=$((failures + 1)); }

for plugin in "$@"; do
  name=$(basename "$plugin")
  syms=$(readelf --dyn-syms -W "$plugin") || { fail "$name" "unreadable"; continue; }
  # Defined symbols: everything with a section index, other than the version node itself.
  defined=$(echo "$syms" | awk '$7 != "UND" && $8 != "" && NR > 3 {print $8}' | grep -v '^MEX$' | sort -u)
  [ "$defined" = "mexFunction@@MEX" ] || fail "$name" "exports: $(echo $defined)"
  imported=$(echo "$syms" | awk '$7 == "UND" {print $8}' | sed 's/@.*//' | sort -u)
  for wanted in mxCreateDoubleMatrix_730 mxGetIr_730 mxGetJc_730 mexWarnMsgTxt; do
    echo "$imported" | grep -qx "$wanted" || fail "$name" "does not import $wanted"
  done
  for plain in mxCreateDoubleMatrix mxGetIr mxGetJc; do
    ! echo "$imported" | grep -qx "$plain" || fail "$name" "imports the plain $plain"
  done
  needed=$(readelf -d -W "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in libmx.so libmex.so; do
    echo "$needed" | grep -qx "$lib" || fail "$name" "does not need $lib"
  done
  ! echo "$needed" | grep -q 'libstdc++\|libgcc_s' || fail "$name" "needs the host's C++ runtime: $(echo $needed)"
  versions=$(readelf -V -W "$plugin" | grep -o 'GLIBCXX_[0-9.]*\|CXXABI_[0-9.]*' | sort -u)
  [ -z "$versions" ] || fail "$name" "requires $(echo $versions)"
  echo "checked $name: needs $(echo $needed)"
done
[ "$failures" -eq 0 ]
