#!/bin/sh
# harness.sh COMMAND [ARGS...]: runs a test harness that ends with its own
# "N passed, M failed" line. An exit status other than 0 is added as a line
# of its own, which fails the test entry even after a closing line.
"$@"
status=$?
[ $status -eq 0 ] || echo "harness ended with exit status $status"
exit $status
