# Sourced by the X clipboard tests: a scratch folder, the pass/fail count
# and a private Xvfb server on a free display, stopped by its pid on exit.
# A test may set stop_first to a command that runs before the server stops.
passed=0 failed=0
work=$(mktemp -d)
xvfb_pid= stop_first=:

cleanup() {
    $stop_first
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

# Xvfb picks a free display itself and writes its number to fd 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY
