#!/usr/bin/env bash
# Extraction throughput against 7-Zip: one 512 MiB file and 20,000 small files,
# each set in an ext4 file system made with mke2fs -d inside a disk image with
# one MBR partition at 1 MiB (sfdisk). Every run is a whole run (image open,
# listing and extraction) into a fresh folder on the same file system:
#   - 7-Zip (7zz x on the partition image: the reference, ratio 1.00),
#   - debugfs rdump,
#   - the image walker (walk_image: the job with no dialog),
#   - the progress dialog on its worker thread and in the GUI thread
#     (extract_bench_driver, all runs on one Xvfb started before them),
#   - the walker on the same disk as VMDK (monolithicSparse and streamOptimized),
#     VHD, VDI and QCOW (qemu-img convert) and as a Parallels expanding image,
#     each against the raw disk,
#   - 7-Zip and the walker on the same files in an HFS+ volume (no partition
#     map), made by the tests' HFS+ volume builder (make_hfs_volume).
# A third set, one sparse file of 16 GiB with 1 MiB of data in a 64 MiB ext4,
# times the walker against 7-Zip only, both writing to WORK_DIR (7-Zip writes
# the holes as zeros, too many for tmpfs), and shows the host disk each took.
# The walker and the driver take the raw disk as a raw image of its own size (the
# raw-geometry dialog's defaults). The images are read once before the runs, so
# every tool reads from the page cache. Each time is the median of RUNS runs (the
# best is shown too), the runs going round the tools; the load average before and
# after is printed, since the machine may be shared.
#
#   bench/extract_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build-extract) must be a configured normal build; the
# targets walk_image, extract_bench_driver and make_hfs_volume are built in it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$repo/build-extract}")
work=$(realpath -m "${2:-$build/bench-work}")
RUNS=${RUNS:-3}
LARGE_MIB=${LARGE_MIB:-512}
SMALL_FILES=${SMALL_FILES:-20000}
SPARSE_GIB=${SPARSE_GIB:-16}
SETS=${SETS:-large small sparse}
# Where the tools write (tmpfs by default, so that the disk's write speed stays out).
OUT_DIR=${OUT_DIR:-/dev/shm/mox-extract-bench-$$}
O=$OUT_DIR/out
R=$OUT_DIR/ref

for tool in mke2fs sfdisk debugfs Xvfb python3 bc 7zz qemu-img; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
cmake --build "$build" -j3 --target walk_image extract_bench_driver make_hfs_volume >/dev/null
walker=$build/tests/walk_image
driver=$build/tests/extract_bench_driver
make_hfs=$build/tests/make_hfs_volume

mkdir -p "$work"
cd "$work"

OFFSET=1048576
# make_disk IMAGE DIR SIZE [mke2fs options]: ext4 at 1 MiB behind an MBR.
make_disk() {
  local img=$1 dir=$2 size=$3
  shift 3
  rm -f "$img"
  mke2fs -q -t ext4 "$@" -d "$dir" -E offset=$OFFSET -F "$img" "$size"
  echo "start=$((OFFSET / 512)), type=83" | sfdisk -q "$img" 2>/dev/null
}

# make_parallels RAW OUT: a Parallels expanding image ("WithoutFreeSpace",
# 1 MiB blocks, all-zero blocks left out). qemu-img writes the newer
# "WithouFreSpacExt" variant, which the reader refuses by design.
make_parallels() {
  python3 - "$1" "$2" <<'PYEOF'
import os, struct, sys
raw, out = sys.argv[1], sys.argv[2]
block = 1 << 20
blocks = (os.path.getsize(raw) + block - 1) // block
heads = 16
cylinders = (blocks + heads - 1) // heads
entries = cylinders * heads
table_end = ((4 * entries + 65) // 512) * 512 + 512
table = [0] * entries
with open(raw, "rb") as src, open(out, "wb") as dst:
    dst.seek(table_end)
    at = table_end
    for i in range(blocks):
        data = src.read(block)
        if data.count(0) == len(data):
            continue
        data = data.ljust(block, b"\0")
        table[i] = at // 512
        dst.write(data)
        at += block
    dst.seek(0)
    dst.write(b"WithoutFreeSpace" + struct.pack("<5I", 2, heads, cylinders, block // 512, entries))
    dst.write(b"\0" * (64 - 36))
    dst.write(struct.pack("<%dI" % entries, *table))
PYEOF
}

# Source trees, disks, partition images and containers (made once; delete
# WORK_DIR to rebuild them).
if [ ! -f large.img ]; then
  rm -rf large-src && mkdir large-src
  head -c $((LARGE_MIB * 1048576)) /dev/urandom > large-src/large.bin
  make_disk large.img large-src $((LARGE_MIB + 64))M
  rm -rf large-src
fi
if [ ! -f small.img ]; then
  rm -rf small-src && mkdir small-src
  # 20 folders of 1,000 files of 4 KiB.
  python3 - "$SMALL_FILES" <<'PYEOF'
import os, random, sys
n = int(sys.argv[1])
rnd = random.Random(1)
for i in range(n):
    d = "small-src/dir%02d" % (i // 1000)
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    with open("%s/file%05d.dat" % (d, i), "wb") as f:
        f.write(rnd.randbytes(4096))
PYEOF
  make_disk small.img small-src 256M -N $((SMALL_FILES + 1024))
  rm -rf small-src
fi
CONTAINERS="vmdk stream.vmdk vhd vdi qcow hdd"
if [ ! -f sparse.img ]; then
  rm -rf sparse-src && mkdir sparse-src
  truncate -s ${SPARSE_GIB}G sparse-src/sparse.bin
  head -c 1048576 /dev/urandom | dd of=sparse-src/sparse.bin bs=1M seek=$((SPARSE_GIB * 512)) conv=notrunc status=none
  make_disk sparse.img sparse-src 64M
  rm -rf sparse-src
fi
for set in $SETS; do
  [ -f $set.part ] || dd if=$set.img of=$set.part bs=1M skip=1 conv=sparse status=none
  [ $set = sparse ] && continue
  for ext in $CONTAINERS; do
    [ -f $set.$ext ] && continue
    case $ext in
      vmdk) qemu-img convert -O vmdk $set.img $set.vmdk ;;
      stream.vmdk) qemu-img convert -O vmdk -o subformat=streamOptimized $set.img $set.stream.vmdk ;;
      vhd) qemu-img convert -O vpc -o subformat=dynamic $set.img $set.vhd ;;
      vdi) qemu-img convert -O vdi $set.img $set.vdi ;;
      qcow) qemu-img convert -O qcow $set.img $set.qcow ;;
      hdd) make_parallels $set.img $set.hdd ;;
    esac
  done
done
for set in $SETS; do cat $set.* > /dev/null; done

# One X server for every dialog run.
display=:$((100 + RANDOM % 400))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$OUT_DIR"' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display

now() { date +%s.%N; }

# The runs go round the tools RUNS times (rather than each tool's runs in a row),
# so that a change in the machine's load falls on every tool alike. run_once
# NAME COMMAND... runs the command into a fresh output folder and appends the
# wall time to walls[NAME]; summarise NAME sets median[NAME] and best[NAME].
declare -A walls median best
run_once() {
  local name=$1 start end
  shift
  rm -rf "$O" && mkdir -p "$O"
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  walls[$name]+="$(echo "$end - $start" | bc -l) "
}
summarise() {
  local sorted
  sorted=$(printf '%s\n' ${walls[$1]} | sort -g)
  best[$1]=$(echo "$sorted" | head -1)
  median[$1]=$(echo "$sorted" | sed -n "$(((RUNS + 1) / 2))p")
}

check_same() {  # the tool's files must agree with debugfs's
  local a=$1 b=$2
  diff -rq --exclude=lost+found --exclude='\[SYS\]' "$a" "$b" >/dev/null || { echo "outputs differ: $a $b" >&2; exit 1; }
}

run_7zip() { 7zz x -y -o"$O" "$1" >/dev/null; }
run_debugfs() { debugfs -R "rdump / $O" "$1?offset=$OFFSET" >/dev/null 2>&1; }
run_walker_raw() { "$walker" --geometry "0,$(($(stat -c %s "$1") / 512)),16,63,512" "$1" "$O" >/dev/null; }
run_walker() { "$walker" "$1" "$O" >/dev/null; }
run_worker() { "$driver" "$1" "$O"; }
run_gui() { "$driver" --gui "$1" "$O"; }

row() {  # NAME SECONDS REFERENCE-SECONDS BYTES FILES
  printf '  %-18s %9.3f %9.3f %10.1f %10.0f %8.2f\n' "$1" "$2" "${best[$1]}" \
    "$(echo "$4 / 1048576 / $2" | bc -l)" "$(echo "$5 / $2" | bc -l)" "$(echo "$2 / $3" | bc -l)"
}

# The sparse set: 7-Zip's first output is the reference.
sparse_rows() {
  local O=$work/sparse-out R=$work/sparse-ref i
  walls=()
  run_once 7zip run_7zip sparse.part
  rm -rf "$R" && mv "$O" "$R"
  for ((i = 0; i < RUNS; i++)); do
    run_once 7zip run_7zip sparse.part
    run_once walker run_walker_raw sparse.img
    ((i == 0)) && check_same "$R" "$O/1"
  done
  summarise 7zip
  summarise walker
  bytes=$(stat -c %s "$R/sparse.bin")
  printf '\nsparse: one %s-byte file with 1 MiB of data (median and best of %s runs)\n' "$bytes" "$RUNS"
  printf '  %-18s %9s %9s %10s %10s %8s\n' tool median best MiB/s files/s ratio
  for name in 7zip walker; do row "$name" "${median[$name]}" "${median[7zip]}" "$bytes" 1; done
  echo "  host disk taken: 7zip $(du -k "$R/sparse.bin" | cut -f1) KiB, walker $(du -k "$O/1/sparse.bin" | cut -f1) KiB"
  rm -rf "$R" "$O"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for set in $SETS; do
  [ $set = sparse ] && { sparse_rows; continue; }
  img=$set.img
  walls=()
  run_once debugfs run_debugfs "$img"
  rm -rf "$R" && mv "$O" "$R" && rm -rf "$R/lost+found"
  # The same files on HFS+ (made once, from debugfs's copy); 7-Zip puts them
  # in a folder named after the volume ("Test"), the walker in "0".
  [ -f $set.hfs ] || "$make_hfs" "$R" $set.hfs
  cat $set.hfs > /dev/null
  # name, runner, image, where its files land under the output folder
  tools=("7zip run_7zip $set.part ." "walker run_walker_raw $img 1" "worker-dialog run_worker $img 1"
         "gui-dialog run_gui $img 1")
  for ext in $CONTAINERS; do tools+=("walker-$ext run_walker $set.$ext 1"); done
  tools+=("7zip-hfs run_7zip $set.hfs Test" "walker-hfs run_walker_raw $set.hfs 0")
  walls=()
  for ((i = 0; i < RUNS; i++)); do
    run_once debugfs run_debugfs "$img"
    for t in "${tools[@]}"; do
      read -r name runner image sub <<<"$t"
      run_once "$name" "$runner" "$image"
      ((i == 0)) && check_same "$R" "$O/$sub"
    done
  done
  summarise debugfs
  for t in "${tools[@]}"; do summarise "${t%% *}"; done
  files=$(find "$R" -type f | wc -l)
  bytes=$(find "$R" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  printf '\n%s: %s bytes in %s files (median and best of %s runs)\n' "$set" "$bytes" "$files" "$RUNS"
  printf '  %-18s %9s %9s %10s %10s %8s\n' tool median best MiB/s files/s ratio
  for name in 7zip debugfs walker worker-dialog gui-dialog; do
    row "$name" "${median[$name]}" "${median[7zip]}" "$bytes" "$files"
  done
  echo "  containers (walker; ratio to the walker on the raw disk):"
  for ext in $CONTAINERS; do
    row "walker-$ext" "${median[walker-$ext]}" "${median[walker]}" "$bytes" "$files"
  done
  printf '  targets: walker <= 1.2 x 7zip (%.2f), worker dialog <= 1.5 x 7zip (%.2f), containers <= 1.2 x raw\n' \
    "$(echo "${median[walker]} / ${median[7zip]}" | bc -l)" \
    "$(echo "${median[worker-dialog]} / ${median[7zip]}" | bc -l)"
  [ $set = small ] && stream_target=2 || stream_target=1.5
  printf '  stream-optimized VMDK: %.2f x monolithicSparse (target <= %s)\n' \
    "$(echo "${median[walker-stream.vmdk]} / ${median[walker-vmdk]}" | bc -l)" $stream_target
  echo "  HFS+ volume (ratio to 7-Zip on it):"
  for name in 7zip-hfs walker-hfs; do row "$name" "${median[$name]}" "${median[7zip-hfs]}" "$bytes" "$files"; done
  rm -rf "$R" "$O"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
