#!/usr/bin/env bash
# Builds the system and runs it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"

cat <<'TEXT'

Vornalith Mirevant is built. So far the system holds the protocol records
(object paths, values, result codes, object info, sound-database records,
search and sort conditions, file info) and the RPC headers; there is no
program to start yet. Run ./test.sh to see them checked.
TEXT
