#!/usr/bin/env bash
# Inside a private mount namespace: replaces /dev with a small one that holds no serial
# device (no ttyS*, ttyUSB*, ttyACM*), then runs the command given. Refuses to run the
# command when a serial device is still visible.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: in_private_dev.sh COMMAND..." >&2; exit 2; }

newdev=$(mktemp -d /tmp/q9-dev.XXXXXX)
mount -t tmpfs -o mode=755 q9dev "$newdev"
for node in null zero full random urandom tty; do
  touch "$newdev/$node"
  mount --bind "/dev/$node" "$newdev/$node"
done
mkdir "$newdev/pts" "$newdev/shm"
mount --bind /dev/pts "$newdev/pts"
mount -t tmpfs -o mode=1777 q9shm "$newdev/shm"
# New ptys come from the pts instance itself: a bound ptmx node would not find it.
ln -s pts/ptmx "$newdev/ptmx"
ln -s /proc/self/fd "$newdev/fd"
ln -s /proc/self/fd/0 "$newdev/stdin"
ln -s /proc/self/fd/1 "$newdev/stdout"
ln -s /proc/self/fd/2 "$newdev/stderr"
mount --move "$newdev" /dev
rmdir "$newdev" 2>/dev/null || true

if compgen -G '/dev/ttyS*' >/dev/null || compgen -G '/dev/ttyUSB*' >/dev/null ||
   compgen -G '/dev/ttyACM*' >/dev/null; then
  echo "in_private_dev: a serial device is still visible; not running Wine" >&2
  exit 1
fi
exec "$@"
