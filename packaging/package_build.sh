#!/usr/bin/env bash
# The build that packages are made from: the same sources and compiler settings as a
# development tree, but without the test suite's settings (APNORA_TEST_SETTINGS off, so the
# installed program, run as root, takes no time-out or module path from its environment),
# and without tests or benchmarks. Then `cpack` in that tree makes the .debs.
#   package_build.sh <source> <tree> [build type]
set -euo pipefail
source=${1:?usage: package_build.sh <source> <tree> [build type]}
tree=${2:?usage: package_build.sh <source> <tree> [build type]}
type=${3:-RelWithDebInfo}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$source" -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" \
  -DAPNORA_TEST_SETTINGS=OFF -DAPNORA_TESTS=OFF -DAPNORA_BENCH=OFF >/dev/null
# Only what the packages install.
cmake --build "$tree" -j "${JOBS:-$(nproc)}" \
  --target apnora apnora_mbim apnora_dialog mbimphonebook apnora_docs
