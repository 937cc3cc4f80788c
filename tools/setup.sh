#!/usr/bin/env bash
# Installs every Debian package the suite needs (when missing), then configures and builds.
# Idempotent and quiet when nothing is missing.
#   tools/setup.sh            install + build the release tree (build/)
#   tools/setup.sh --asan     also build the sanitizer tree (build-asan/: the unit tests only)
#   tools/setup.sh --asan-only  build only the sanitizer tree (nothing installed)
#   tools/setup.sh --no-build install only
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config python3
  # linked by the programs
  qt6-base-dev qt6-webengine-dev qt6-charts-dev libicu-dev libxml2-dev libxslt1-dev
  # the serif and monospaced faces the windows ask for by name
  fonts-liberation
  # Japanese glyphs for the screenshots of Japanese names
  fonts-ipafont-gothic
  # zlib inflates deflated data sets
  zlib1g-dev
  libpcap-dev mdbtools-dev libgdcm-dev libgtest-dev libgmock-dev libbenchmark-dev
  # dictionary generator
  python3-pydicom
  # test oracles (never linked)
  dcmtk tshark tcpdump xsltproc libxml2-utils iproute2 mdbtools libgdcm-tools
  # the install tree and the Debian package: manual pages, menu entries, metainfo and the package
  # itself, made and checked by the packaging tests
  man-db groff-base desktop-file-utils appstream dpkg-dev fakeroot lintian
  # every core busy for the replay and gateway tests run under load (tools/README.md)
  stress-ng
  # a private one-node Slurm cluster for the de-identifier's cluster test (tools/slurm-one-node.sh)
  slurm-wlm munge
)

# Packages (not for --asan-only, which runs beside a setup that has installed them).
if [ "${1:-}" != "--asan-only" ]; then
  missing=()
  # dpkg-query exits 1 when it has never heard of a package: that only means "missing".
  installed="$( { dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } | awk '$4 == "installed" {print $1}')"
  for p in "${packages[@]}"; do
    grep -qxF "$p" <<<"$installed" || missing+=("$p")
  done

  if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    # tshark asks whether non-root users may capture; answer it up front.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
    # apt-get's own errors stay visible; only its progress chatter is dropped.
    "${sudo_cmd[@]}" apt-get update -qq >/dev/null || { echo "setup: apt-get update failed" >&2; exit 1; }
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
      || { echo "setup: apt-get install failed" >&2; exit 1; }
  fi
fi

[ "${1:-}" = "--no-build" ] && exit 0

# Another clone of the same sources hits the compiler cache: paths below the checkout are
# hashed relative to it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# configure_and_build DIR TARGET CMAKE-OPTIONS...
# Prints how long each step took, so that a slow machine shows where the time goes.
configure_and_build() {
  local dir="$1" target="$2" start; shift 2
  start=$SECONDS
  cmake -S "$here" -B "$here/$dir" -G Ninja "$@" >/dev/null
  echo "setup: configured $dir in $((SECONDS - start)) s"
  start=$SECONDS
  cmake --build "$here/$dir" --target "$target" --parallel "$(nproc)" | grep -vE '^(\[[0-9]+/[0-9]+\]|-- )' || true
  # grep swallows ninja's status; fail if the build failed.
  cmake --build "$here/$dir" --target "$target" --parallel "$(nproc)" >/dev/null
  echo "setup: built $dir ($target) in $((SECONDS - start)) s"
}

# The release tree: the programs, every test, the benchmarks (optimised, without debug
# information, which took a third of the compiling).
if [ "${1:-}" != "--asan-only" ]; then
  configure_and_build build all -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
fi
if [ "${1:-}" = "--asan" ] || [ "${1:-}" = "--asan-only" ]; then
  # The sanitizer tree runs the unit tests: it builds them and what they run, nothing else.
  configure_and_build build-asan suite_tests -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON \
    -DSUITE_TEST_LABELS=unit -DSUITE_BENCH=OFF
fi
