#!/usr/bin/env bash
# silent_failure_test.sh <wine-run.sh> <wine loader> <silent program>
#
# A test program that fails without printing anything: the runner still
# fails it, with its own status, and says what it saw: the status in hex and
# the output of a second run with Wine's error messages on.
set -u
runner=$1 loader=$2 program=$3
out="$(mktemp "${TMPDIR:-/tmp}/dvr-silent.XXXXXX")"
trap 'rm -f "$out"' EXIT

bash "$runner" "$loader" "$program" 42 >"$out" 2>&1
status=$?
cat "$out"
fail() { echo "silent_failure_test: $*" >&2; exit 1; }
[ "$status" -eq 42 ] || fail "the runner ended with $status, not the program's 42"
grep -q 'ended with status 42 (0x2A)' "$out" || fail "no line with the status in hex"
grep -q 'once more with WINEDEBUG=err+all' "$out" || fail "no second run with Wine's error messages"
grep -q 'the second run ended with status 42' "$out" || fail "no account of the second run"

# A program that fails with output of its own is run once only.
bash "$runner" bash -c 'echo said something; exit 7' >"$out" 2>&1
status=$?
[ "$status" -eq 7 ] || fail "a failure with output ended with $status, not 7"
! grep -q 'once more' "$out" || fail "a failure with output was run again"
echo "silent failure reported"
