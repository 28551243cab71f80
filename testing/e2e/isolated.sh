#!/bin/sh
# Runs a command in network and mount namespaces of its own when the machine allows it: the
# test's port 3000, its loopback servers and any private /etc/hosts are then its own, so test
# runs of several people on one machine, or several test modules, never meet. Where namespaces
# are not allowed the command runs as it is (E2E_ISOLATED stays unset).
if unshare --net --mount true 2>/dev/null; then
  exec unshare --net --mount -- sh -c 'ip link set lo up && E2E_ISOLATED=1 exec "$@"' isolated "$@"
fi
exec "$@"
