#!/usr/bin/env bash
# The Linux backend (libusb, udev, SG_IO, termios) against the virtual phone on
# an emulated USB bus (umockdev), in real time; the installed tree used by a
# pkg-config and a CMake consumer; the backend's cost per control transfer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test-builds.sh
jobs=$(nproc)
build_tree release corvane corvane_linux_tests linux_control_transfer_bench
builds_done
ctest --test-dir build-linux -L linux -j "$jobs" --output-on-failure --timeout 120
./build-linux/bench/linux/linux_control_transfer_bench --benchmark_counters_tabular=true | tail -4
