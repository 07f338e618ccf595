#!/usr/bin/env bash
# ./run.sh and scripts/run-librarian.sh, without building anything:
#   run_script_test.sh <repository> <vornalith-emulator>
# - without a display run.sh says so, names the command that runs it under
#   Xvfb, and stops before it installs or builds anything;
# - run-librarian.sh starts the emulator with its own data folder on free
#   loopback ports, hands the librarian its address through the static
#   DNS-SD source, passes the librarian's exit status on and stops the
#   emulator when the librarian ends. A stand-in librarian reports what it
#   was given.
set -euo pipefail
repository=$1
emulator=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No display.
status=0
env -u DISPLAY BUILD_DIR="$work/never-built" "$repository/run.sh" >"$work/out" 2>"$work/err" || status=$?
[[ $status -ne 0 ]] || fail "run.sh without a display exited 0"
grep -q "no display" "$work/err" || fail "run.sh does not say that there is no display: $(cat "$work/err")"
grep -q "xvfb-run ./run.sh" "$work/err" || fail "run.sh does not name xvfb-run ./run.sh: $(cat "$work/err")"
[[ ! -e "$work/never-built" ]] || fail "run.sh built without a display"

# The stand-in librarian: records the static source it was given, checks
# that the emulator answers on that port, and ends with status 7.
cat >"$work/librarian" <<'LIBRARIAN'
#!/usr/bin/env bash
echo "$VORNALITH_DNSSD_STATIC" >"$RECORD"
port=${VORNALITH_DNSSD_STATIC##*:}
if exec 3<>"/dev/tcp/127.0.0.1/$port"; then echo reachable >>"$RECORD"; exec 3>&-; fi
exit 7
LIBRARIAN
chmod +x "$work/librarian"

status=0
env RECORD="$work/record" XDG_DATA_HOME="$work/data" \
  "$repository/scripts/run-librarian.sh" "$emulator" "$work/librarian" >"$work/out" 2>"$work/err" || status=$?
[[ $status -eq 7 ]] || fail "the librarian's exit status 7 came back as $status: $(cat "$work/err")"
static=$(head -n1 "$work/record" 2>/dev/null || true)
[[ "$static" =~ ^Ulda\ vornalith\ Emulator@127\.0\.0\.1:[0-9]+$ ]] || fail "static source \"$static\""
port=${static##*:}
grep -q reachable "$work/record" 2>/dev/null || fail "the emulator did not answer on port $port while the librarian ran"
[[ -d "$work/data/vornalith-emulator" ]] || fail "the emulator's data folder is not \$XDG_DATA_HOME/vornalith-emulator"
grep -q "127.0.0.1:$port" "$work/out" || fail "the script does not say where the emulator serves: $(cat "$work/out")"
# Stopped with the librarian: nothing listens on its port any more.
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "the emulator still serves on $port"; fi
pgrep -f -- "--data $work/data/vornalith-emulator" >/dev/null && fail "the emulator process is still there"

# An emulator that cannot start: the script says so and fails.
status=0
env RECORD="$work/record2" XDG_DATA_HOME="$work/data" \
  "$repository/scripts/run-librarian.sh" "$emulator" "$work/librarian" --no-such-option >"$work/out" 2>"$work/err" ||
  status=$?
[[ $status -ne 0 && $status -ne 7 ]] || fail "a failed emulator start gave status $status"
[[ ! -e "$work/record2" ]] || fail "the librarian ran without an emulator"
grep -q "did not start" "$work/err" || fail "no word on the failed start: $(cat "$work/err")"

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "run scripts: all checks passed"
