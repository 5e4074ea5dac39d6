#!/usr/bin/env bash
# dayleaf's one entry point for building, showing and testing.
#   ./build.sh show [ARGS...]   install what is missing, build, show the sample in this terminal
#   ./build.sh test             install what is missing, build everything, run every test,
#                               then build the host code with ASan and UBSan and run them again
#   ./build.sh build            install what is missing and build
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
SAN_DIR=${SAN_DIR:-build-san}
PACKAGES=(cmake ninja-build clang lld binutils g++ pkg-config libgtest-dev
          libunicorn-dev libcapstone-dev libtermkey-dev libvterm-dev tmux dosbox)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

build() {  # build [TARGET...]
  install_missing
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_DIR" ${1:+--target "$@"}
}

# Any sanitizer finding fails the program that has it; only libunicorn's own
# leaks are let go, by name.
sanitizer_env() {
  export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
}

build_san() {
  sanitizer_env
  cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAYLEAF_SANITIZE=ON >/dev/null
  cmake --build "$SAN_DIR"
}

case "${1:-show}" in
  build) build ;;
  test)
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
    build_san
    ctest --test-dir "$SAN_DIR" --output-on-failure -j "$(nproc)"
    ;;
  show)
    shift || true
    build dayleaf-run sample
    exec "$BUILD_DIR/run/dayleaf-run" "$BUILD_DIR/samples/GUIDE.EXE" "$@"
    ;;
  *) echo "usage: ./build.sh [show|test|build]" >&2; exit 2 ;;
esac
