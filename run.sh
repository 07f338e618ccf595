#!/usr/bin/env bash
# Builds the system and runs it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"

# Until the librarian exists, the system is the instrument's emulator: it
# serves on 127.0.0.1:50000 (notifications on 50001) and announces itself by
# DNS-SD when a daemon runs. Ctrl-C stops it; its clients are told it quits.
# Extra arguments go to the emulator (see --help).
exec "$build_dir/emulator/vornalith-emulator" "$@"
