#!/usr/bin/env bash
# check-exports.sh LIBRARY PREFIX [FORBIDDEN_PREFIX...]
# Fails when the shared library exports a dynamic symbol without PREFIX, or with one of the
# forbidden prefixes, or exports nothing at all.
set -euo pipefail
lib="$1"; prefix="$2"; shift 2
symbols=$(nm -D --defined-only --format=posix "$lib" | awk '{print $1}')
count=0; bad=0
for s in $symbols; do
  count=$((count + 1))
  case "$s" in
    "$prefix"*) ;;
    *) echo "unexpected export: $s"; bad=1; continue ;;
  esac
  for f in "$@"; do
    case "$s" in "$f"*) echo "export with a foreign prefix: $s"; bad=1 ;; esac
  done
done
if [ "$count" -eq 0 ]; then echo "no exports in $lib"; exit 1; fi
[ "$bad" -eq 0 ] && echo "$count exports, all with prefix $prefix"
exit $bad
