#!/bin/sh
# exit_status.sh COMMAND [ARGS...]
# Runs COMMAND with its output and exit status passed through, and names a
# status other than 0 on a line of its own: a test that ctest judges by its
# output (a closing line) fails on that line as well as on the status.
"$@"
status=$?
[ "$status" -eq 0 ] || echo "exited with status $status"
exit "$status"
