#!/bin/sh
# harness.sh COMMAND [ARGS...]: runs a test that ctest judges by its output
# (a harness's closing line "N passed, M failed", or GoogleTest's), with its
# output and exit status passed through. A status other than 0 is named on a
# line of its own, so that the entry fails on that line as well.
"$@"
status=$?
[ "$status" -eq 0 ] || echo "harness ended with exit status $status"
exit "$status"
