#!/usr/bin/env bash
# Installs what is missing, builds the viewer (release preset) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [ -x build/release/app/rodarezaded ]; then
  # The viewer reads UI/ and Shaders/ from its working folder; the build puts both there.
  cd build/release
  exec ./app/rodarezaded "$@"
fi
echo "Built the libraries and benchmarks in build/release; the viewer program is not part of this build yet."
