# shellcheck shell=bash
# The build trees the test stages share, sourced by each stage:
#
#   source scripts/test-builds.sh
#   build_tree asan corvane_tests          # configures build-asan if needed, builds the targets
#
# Each configuration has one tree, configured here and nowhere else; a stage
# names the tree and the targets it needs, and ninja builds only what is not
# built yet, so a tree another stage of the run has built costs nothing more.
# Every tree compiles through ccache (shared across clones: the paths under
# the clone are hashed relative to it) and with warnings as errors.
#
#   asan      build-asan    Debug, AddressSanitizer + UndefinedBehaviorSanitizer (gcc)
#   tsan      build-tsan    Debug, ThreadSanitizer (gcc)
#   release   build-linux   Debian's package flags (dpkg-buildflags, hardening=+all):
#                           the Linux backend, the tool, the mount, the benchmarks;
#                           the Debian package build (scripts/build-debian.sh)
#                           compiles the same sources with the same flags, so its
#                           clean build is answered from the compiler cache
#   fuzz      build-fuzz    libFuzzer with ASan + UBSan (clang-14)
#   windows-i686, windows-x86_64
#             build-windows-ARCH  mingw-w64 cross build (scripts/build-windows.sh)

test_builds_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CORVANE_WERROR=ON
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$test_builds_root CCACHE_NOHASHDIR=1
  test_builds_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  test_builds_launcher=()
fi

# A stage's script does its builds first (build_tree, or its own build
# command), then says `builds_done`. The test command runs a stage in two
# parts: CORVANE_STAGE_PART=build runs the builds and ends at builds_done (the
# builds, which take every core, run one stage after the other);
# CORVANE_STAGE_PART=run skips them (done already) and runs the rest, perhaps
# beside another stage. Without the variable a stage does both.
builds_done() { [ "${CORVANE_STAGE_PART:-}" != build ] || exit 0; }
building() { [ "${CORVANE_STAGE_PART:-}" != run ]; }

# The folder of a tree.
tree_dir() {
  case $1 in
    asan) echo build-asan ;;
    tsan) echo build-tsan ;;
    release) echo build-linux ;;
    fuzz) echo build-fuzz ;;
    windows-i686 | windows-x86_64) echo "build-$1" ;;
    *) echo "unknown build tree: $1" >&2; return 2 ;;
  esac
}

# The CMake arguments of a tree, one a line (the generator and folders apart).
tree_options() {
  case $1 in
    asan | tsan)
      local sanitizers=address,undefined
      [ "$1" = tsan ] && sanitizers=thread
      printf '%s\n' -DCMAKE_BUILD_TYPE=Debug "-DCORVANE_SANITIZE=$sanitizers" -DCORVANE_BUILD_BENCH=OFF ;;
    release)
      # The package's build type and flags as debhelper passes them (CPPFLAGS
      # added to the compilers' flags, which CMake would not read).
      local buildflags=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get) cppflags ldflags
      cppflags=$("${buildflags[@]}" CPPFLAGS)
      ldflags=$("${buildflags[@]}" LDFLAGS)
      printf '%s\n' -DCMAKE_BUILD_TYPE=None -DCORVANE_BUILD_BENCH=ON \
        "-DCMAKE_C_FLAGS=$("${buildflags[@]}" CFLAGS) $cppflags" \
        "-DCMAKE_CXX_FLAGS=$("${buildflags[@]}" CXXFLAGS) $cppflags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
        "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" ;;
    fuzz)
      printf '%s\n' -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCORVANE_FUZZ=ON \
        -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF ;;
    windows-*) ;;
  esac
}

# build_tree NAME [TARGET...]: configures the tree when its options changed
# (or it has none yet), then builds the targets (every target when none is named).
build_tree() {
  building || return 0
  local name=$1 dir
  shift
  dir=$(tree_dir "$name") || return
  (
    set -euo pipefail
    cd "$test_builds_root"
    if [[ $name == windows-* ]]; then
      # The user's build command, which also packs the zip.
      exec bash scripts/build-windows.sh "${name#windows-}"
    fi
    local options
    mapfile -t options < <(tree_options "$name")
    options+=("${test_builds_launcher[@]}" -DCORVANE_WERROR=ON)
    local stamp=$dir/corvane-test-options
    if [ ! -f "$dir/build.ninja" ] || [ "$(printf '%s\n' "${options[@]}")" != "$(cat "$stamp" 2>/dev/null)" ]; then
      cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
      printf '%s\n' "${options[@]}" >"$stamp"
    fi
    local targets=()
    [ "$#" -eq 0 ] || targets=(--target "$@")
    # debhelper compiles the package with LC_ALL=C.UTF-8, and the cache hashes
    # the locale: the release tree compiles in it too, so that the package's
    # compilations are found in the cache.
    [ "$name" != release ] || export LC_ALL=C.UTF-8
    cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
  )
}
