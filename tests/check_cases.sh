#!/usr/bin/env bash
# Runs a source check (a perl script of this folder) on its file of cases and checks that it fails
# and reports exactly the lines marked "refused" there.
#
#   check_cases.sh CHECK CASES [OPTION...]   e.g. check_cases.sh check_coroutines.pl coroutine_check_cases.txt
# The options go to the check before the file of cases.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/$1
cases=$here/$2
shift 2
report=$(perl "$check" "$@" "$cases" 2>&1)
status=$?
[ "$status" != 0 ] || { echo "the check passed sites it must refuse" >&2; exit 1; }
reported=$(sed -n 's/^[^:]*:\([0-9][0-9]*\): .*/\1/p' <<<"$report" | sort -n | tr '\n' ' ')
expected=$(grep -n '// refused$' "$cases" | cut -d: -f1 | sort -n | tr '\n' ' ')
if [ "$reported" != "$expected" ]; then
  echo "reported lines: $reported" >&2
  echo "expected lines: $expected" >&2
  echo "$report" >&2
  exit 1
fi
