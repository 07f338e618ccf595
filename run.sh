#!/usr/bin/env bash
# Builds the system and runs the librarian against a local emulator of the
# instrument (scripts/run-librarian.sh): the emulator serves in the
# background on free loopback ports, the librarian finds it, connects to it
# and runs in the foreground; quitting the librarian stops the emulator.
# Extra arguments go to the emulator (vornalith-emulator --help lists them).
set -euo pipefail
cd "$(dirname "$0")"

# The librarian's windows need an X display.
if [[ -z "${DISPLAY:-}" ]]; then
  echo "run.sh: no display (DISPLAY is not set): the librarian needs an X display for its windows." >&2
  echo "Run it under a virtual X server instead:  xvfb-run ./run.sh" >&2
  echo "(xvfb-run comes with the xvfb package, which scripts/install-deps.sh installs.)" >&2
  exit 1
fi

scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target vornalith-emulator VornalithMirevant

exec scripts/run-librarian.sh "$build_dir/emulator/vornalith-emulator" "$build_dir/application/vornalith-mirevant" "$@"
