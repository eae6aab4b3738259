#!/bin/sh
# Runs a command under an address space limit (ulimit -v) and checks how it
# ends:
#   under_address_limit.sh KIB STATUS OUT [ERR...] -- COMMAND [ARG...]
# The command must end by itself, within a minute and not by a signal, with
# exit status STATUS; its standard output must match the extended regular
# expression OUT (or be empty, for an empty OUT), and its standard error
# must be one line for each ERR, each matching its expression (none at all
# without ERR).
set -u
limit=$1 status=$2 out=$3
shift 3
errs=0
while [ "$1" != "--" ]; do
  errs=$((errs + 1))
  eval "err_$errs=\$1"
  shift
done
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(ulimit -v "$limit" && exec timeout -s KILL 60 "$@") >"$dir/out" 2>"$dir/err"
got=$?
fail() {
  echo "under ulimit -v $limit: $*"
  echo "--- standard output:"; cat "$dir/out"
  echo "--- standard error:"; cat "$dir/err"
  exit 1
}
[ "$got" -eq 137 ] && fail "did not end within a minute (or was killed)"
[ "$got" -gt 128 ] && fail "ended by signal $((got - 128))"
[ "$got" -eq "$status" ] || fail "exit status $got, not $status"
if [ -z "$out" ]; then
  [ -s "$dir/out" ] && fail "standard output is not empty"
else
  grep -Eq -- "$out" "$dir/out" || fail "standard output does not match: $out"
fi
lines=$(wc -l <"$dir/err")
[ "$lines" -eq "$errs" ] || fail "$lines lines on standard error, not $errs"
i=0
while [ "$i" -lt "$errs" ]; do
  i=$((i + 1))
  eval "expected=\$err_$i"
  sed -n "${i}p" "$dir/err" | grep -Eq -- "$expected" || fail "line $i of standard error does not match: $expected"
done
exit 0
