# The shell harnesses' bookkeeping: check NAME COMMAND... runs one check and
# counts it; finish prints the closing line and gives the exit status.
passed=0 failed=0
check() {
    local name=$1; shift
    if "$@"; then passed=$((passed + 1)); echo "ok   $name"
    else failed=$((failed + 1)); echo "FAIL $name"; fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
}
