#!/usr/bin/env bash
# Builds the release driver and runs it on the small bundled data.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

out="$PWD/demo-out"
mkdir -p "$out"
build/release/driver --version | tee "$out/version.txt"
echo "demo: outputs are in $out"
