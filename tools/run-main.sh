#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs the main job on the bundled samples.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash tools/setup.sh
echo
echo "Built into $here/build."
echo "The analyser's batch export is not built yet; so far the suite consists of the DICOM core"
echo "library (build/core/libdcmcore.a) and its tests (run them with: bash tools/run-tests.sh)."
