#!/usr/bin/env bash
# Runs the librarian against a local emulator of the instrument:
#
#   scripts/run-librarian.sh <vornalith-emulator> <vornalith-mirevant> [emulator options...]
#
# The emulator starts in the background on free loopback ports, with its own
# data folder (VORNALITH_EMULATOR_DATA, else $XDG_DATA_HOME/vornalith-emulator
# or ~/.local/share/vornalith-emulator), in a session of its own so that a
# Ctrl-C meant for the librarian does not reach it. The librarian finds it
# through the static DNS-SD source (VORNALITH_DNSSD_STATIC) and runs in the
# foreground; when it quits, the emulator is stopped (its clients are told it
# quits). The librarian's exit status is this script's.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 <vornalith-emulator> <vornalith-mirevant> [emulator options...]" >&2
  exit 2
fi
emulator=$1
librarian=$2
shift 2

name="Ulda vornalith Emulator"
data=${VORNALITH_EMULATOR_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/vornalith-emulator}
work=$(mktemp -d "${TMPDIR:-/tmp}/vornalith-run.XXXXXX")
emulator_pid=""

stop_emulator() {
  if [[ -n "$emulator_pid" ]] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_emulator EXIT

detach=()
command -v setsid >/dev/null && detach=(setsid)
"${detach[@]}" "$emulator" --port 0 --no-announce --data "$data" --name "$name" "$@" \
  >"$work/emulator.out" </dev/null &
emulator_pid=$!

# The emulator's first line names its endpoints:
#   vornalith-emulator "<name>": RPC tcp://127.0.0.1:<port>, notifications ...
port=""
for _ in $(seq 1 600); do
  if endpoint=$(grep -m1 -o 'RPC tcp://127\.0\.0\.1:[0-9]*' "$work/emulator.out" 2>/dev/null); then
    port=${endpoint##*:}
    break
  fi
  if ! kill -0 "$emulator_pid" 2>/dev/null; then
    emulator_pid=""
    echo "run-librarian: the emulator did not start (its messages are above)" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ -z "$port" ]]; then
  echo "run-librarian: the emulator did not report its port within a minute" >&2
  exit 1
fi
echo "run-librarian: \"$name\" serves on 127.0.0.1:$port (notifications on $((port + 1))), data in $data"

export VORNALITH_DNSSD_STATIC="$name@127.0.0.1:$port"
status=0
"$librarian" || status=$?
exit "$status"
