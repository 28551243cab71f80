#!/bin/sh
# Runs a command on an X server and a session bus of its own. The X server picks a free display
# itself (-displayfd), so that tests started in parallel never race for one.
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
tries=0
until grep -q . "$dir/display" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 1000 ] || ! kill -0 $xvfb 2>/dev/null; then
    cat "$dir/log" >&2
    kill $xvfb 2>/dev/null
    rm -rf "$dir"
    exit 1
  fi
  sleep 0.01
done
DISPLAY=:$(head -n1 "$dir/display")
export DISPLAY
dbus-run-session -- "$@"
status=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$dir"
exit $status
