#!/usr/bin/env bash
# Installs the dependencies and builds everything (Release), benchmarks included.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_SLOPPINESS=time_macros
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
echo
echo "Built into build/. There is no playable program yet; what runs today:"
echo "  build/bench/tw3_bench            benchmarks of the engine"
echo "  scripts/test.sh                  the test suite"
