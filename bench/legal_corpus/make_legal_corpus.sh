#!/bin/bash
# Makes a corpus of legal volumes, written by the standard tools and the Linux
# kernel, for before/after comparisons of the walker (../compare_walkers.sh):
# many folders, large folders, folders grown in rounds (scattered directory
# storage), deep trees, empty volumes, hard links, and partitioned disks that
# hold the same volume twice. Per volume OUT/NAME.img, OUT/NAME.manifest (what
# Linux reads back from the finished volume: "d PATH" and "f SHA256 SIZE PATH"
# lines, sorted) and OUT/NAME.txt (how it was made, the checker's verdict,
# its size).
#
#   make_legal_corpus.sh OUT [NAME...]     (no NAME: all, in order; about 40 minutes)
#
# Runs as root. Needs e2fsprogs, dosfstools, mtools, exfatprogs, exfat-fuse,
# xfsprogs, ntfs-3g, fdisk, qemu-utils and user-mode-linux (ext2/3/4, XFS and
# vfat are written by that kernel with the host's / as its root file system;
# exFAT through exfat-fuse over a loop device, NTFS through ntfs-3g).
# fat_layout.py and exfat_layout.py beside this script show how scattered the
# folders of a FAT or exFAT volume came out; for ext, XFS and NTFS use
# debugfs -R "stat PATH", xfs_db -r -c "path PATH" -c bmap and ntfsinfo -F PATH -v.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "${1:?output folder}" && cd "$1" && pwd)
shift
fill="python3 $here/fill_volume.py"
. "$here/uml_run.sh"

note() { echo "$*" >> "$out/$name.txt"; }

start() {
  name=$1
  rm -f "$out/$name".*
  : > "$out/$name.txt"
  tmp=$(mktemp -d /tmp/legal.$name.XXXXXX)
  mkdir "$tmp/m"
}

finish() {
  note "size: $(du -h --apparent-size "$out/$name.img" | cut -f1) apparent, $(du -h "$out/$name.img" | cut -f1) on disk"
  note "manifest: $(grep -c '^d ' "$out/$name.manifest") folders, $(grep -c '^f ' "$out/$name.manifest") files"
  rm -rf "$tmp"
  echo "$name done"
}

# uml_fill FSTYPE OPTIONS BODY: mounts the image in user-mode Linux, runs
# BODY (sh, $M is the mount point), unmounts, mounts read-only and writes the
# manifest.
uml_fill() {
  local type=$1 opts=$2 body=$3 ro=ro
  # FAT: short names as their entries store them (the case flags that Windows
  # NT and mixed-case writers set are not applied, as the program shows them).
  [ "$type" = vfat ] && ro=ro,shortname=win95
  cat > "$tmp/run.sh" <<EOF
M=$tmp/m
mount -t $type -o $opts \$DEV \$M
$body
umount \$M
mount -t $type -o $ro \$DEV \$M
$fill manifest \$M $out/$name.manifest
umount \$M
touch \$UML_DONE
EOF
  uml_run "$out/$name.img" "$tmp/run.sh"
}

# fuse_fill KIND BODY: the same through ntfs-3g or exfat-fuse (over a loop
# device: exfat-fuse run as root wants a block device).
fuse_fill() {
  local kind=$1 body=$2 M=$tmp/m dev
  if [ "$kind" = exfat ]; then
    dev=$(losetup -f --show "$out/$name.img")
    mount.exfat-fuse "$dev" "$M"
  else
    dev=$out/$name.img
    ntfs-3g "$dev" "$M"
  fi
  (export M; eval "$body")
  umount "$M"
  if [ "$kind" = exfat ]; then mount.exfat-fuse -o ro "$dev" "$M"; else ntfs-3g -o ro "$dev" "$M"; fi
  $fill manifest "$M" "$out/$name.manifest"
  umount "$M"
  [ "$kind" = exfat ] && losetup -d "$dev"
  return 0
}

check_ext() { note "e2fsck -fn: $(e2fsck -fn "$out/$name.img" 2>&1 | tail -1) (status $(e2fsck -fn "$out/$name.img" >/dev/null 2>&1; echo $?))"; }
check_fat() { note "fsck.fat -n: $(fsck.fat -n "$out/$name.img" 2>&1 | tail -1) (status $(fsck.fat -n "$out/$name.img" >/dev/null 2>&1; echo $?))"; }
check_exfat() { note "fsck.exfat -n: $(fsck.exfat -n "$out/$name.img" 2>&1 | tail -1 | tr -s ' ') (status $(fsck.exfat -n "$out/$name.img" >/dev/null 2>&1; echo $?))"; }
check_xfs() { note "xfs_repair -n: status $(xfs_repair -n "$out/$name.img" >/dev/null 2>&1; echo $?)"; }
check_ntfs() { note "ntfsfix -n: $(ntfsfix -n "$out/$name.img" 2>&1 | tail -1) (status $(ntfsfix -n "$out/$name.img" >/dev/null 2>&1; echo $?))"; }

# ---- ext2/3/4 ---------------------------------------------------------------
mk_ext4_100k_folders() {
  start ext4-100k-folders
  $fill many "$tmp/src" 100000 20000
  $fill big "$tmp/src" 3000 30 folder=wide
  mke2fs -q -t ext4 -b 1024 -N 150000 -d "$tmp/src" "$out/$name.img" 320M
  note "ext4, 1 KiB blocks, made by mke2fs -t ext4 -b 1024 -N 150000 -d SRC (e2fsprogs $(mke2fs -V 2>&1 | head -1 | awk '{print $2}'))"
  note "content: 100,000 folders tree/gNNN/dNNNNNN (1,000 groups of 100), 20,000 small files spread among them, wide/ with 3,000 files"
  uml_fill ext4 ro 'true'
  check_ext; finish
}

mk_ext2_1k_indirect() {
  start ext2-1k-indirect
  $fill big "$tmp/src" 20000 24
  $fill big "$tmp/src" 2000 12 folder=subs files=False
  $fill deep "$tmp/src" 300
  mke2fs -q -t ext2 -b 1024 -N 32000 -d "$tmp/src" "$out/$name.img" 64M
  note "ext2, 1 KiB blocks, block maps, made by mke2fs -t ext2 -b 1024 -N 32000 -d SRC"
  note "content: big/ with 20,000 names of 24 characters (a 600+ block directory: single and double indirect blocks), subs/ with 2,000 folders, deep/ 300 levels"
  uml_fill ext2 ro 'true'
  check_ext; finish
}

mk_ext3_kernel() {
  start ext3-kernel
  mke2fs -q -t ext3 -b 1024 -N 48000 "$out/$name.img" 128M
  note "ext3, 1 KiB blocks (block maps, dir_index), made by mke2fs -t ext3 -b 1024 -N 48000, filled by Linux $(linux.uml --version 2>/dev/null | head -1) (ext4 driver, mount -t ext3) under user-mode Linux"
  note "content: big/ 20,000 names (hashed directory with indirect blocks), grown/ 6 folders grown in 6 rounds of create/delete/re-create, tree/ 3,000 folders, deep/ 300 levels"
  uml_fill ext3 rw "$fill big \$M 20000 24
$fill grown \$M 6 6 150 20 4096
$fill many \$M 3000 3000
$fill deep \$M 300"
  check_ext; finish
}

mk_ext2_kernel_grown() {
  start ext2-kernel-grown
  mke2fs -q -t ext2 -b 1024 -N 32000 "$out/$name.img" 64M
  note "ext2, 1 KiB blocks, made by mke2fs -t ext2 -b 1024 -N 32000, filled by the Linux ext2 driver under user-mode Linux"
  note "content: grown/ 8 folders grown in 8 rounds (create, delete every third, re-create), filler files between: scattered block maps with indirect blocks"
  uml_fill ext2 rw "$fill grown \$M 8 8 200 24 3000"
  check_ext; finish
}

mk_ext4_kernel_grown() {
  start ext4-kernel-grown
  mke2fs -q -t ext4 -b 1024 -N 64000 "$out/$name.img" 160M
  note "ext4, 1 KiB blocks (extents, htree), made by mke2fs -t ext4 -b 1024 -N 64000, filled by the Linux ext4 driver under user-mode Linux"
  note "content: grown/ 8 folders grown in 8 rounds (scattered extents), big/ 20,000 names, tree/ 5,000 folders, deep/ 300 levels"
  uml_fill ext4 rw "$fill grown \$M 8 8 200 24 3000
$fill big \$M 20000 24
$fill many \$M 5000 2000
$fill deep \$M 300"
  check_ext; finish
}

mk_ext4_empty() {
  start ext4-empty
  mke2fs -q -t ext4 "$out/$name.img" 16M
  note "ext4, empty (lost+found only), made by mke2fs -t ext4"
  uml_fill ext4 ro 'true'
  check_ext; finish
}

mk_ext4_deep() {
  start ext4-deep
  mke2fs -q -t ext4 "$out/$name.img" 32M
  note "ext4, made by mke2fs -t ext4, filled by the Linux ext4 driver under user-mode Linux"
  note "content: deep/ 300 levels, deeper/ 1,000 levels"
  uml_fill ext4 rw "$fill deep \$M 300
$fill deep \$M 1000 deeper"
  check_ext; finish
}

mk_ext4_hardlinks() {
  start ext4-hardlinks
  mke2fs -q -t ext4 "$out/$name.img" 32M
  note "ext4, made by mke2fs -t ext4, filled by the Linux ext4 driver under user-mode Linux"
  note "content: links/ 300 files, each with 3 hard links in 3 folders; tree/ 500 folders"
  uml_fill ext4 rw "$fill hardlinks \$M 300 3
$fill many \$M 500 500"
  check_ext; finish
}

# ---- FAT ----------------------------------------------------------------------
mtools_fill() {  # copies $tmp/src into the root of the image
  local img=$out/$name.img
  (cd "$tmp/src" && MTOOLS_SKIP_CHECK=1 mcopy -s -Q -i "$img" ./* ::/)
}

mk_fat12_floppy_root() {
  start fat12-floppy-root
  mkfs.fat -C "$out/$name.img" 1440 >/dev/null
  mkdir "$tmp/src"; $fill fatroot "$tmp/src" 224 dir_every=0
  mtools_fill
  note "FAT12 1.44 MB floppy, made by mkfs.fat -C IMG 1440, filled by mcopy: the 224-entry root full of 8.3 files, no folders"
  uml_fill vfat ro 'true'
  check_fat; finish
}

mk_fat12_floppy_subdirs() {
  start fat12-floppy-subdirs
  mkfs.fat -C "$out/$name.img" 1440 >/dev/null
  $fill many "$tmp/src" 60 150 10
  $fill big "$tmp/src" 150 30 folder=Long
  $fill deep "$tmp/src" 300
  mtools_fill
  note "FAT12 1.44 MB floppy, made by mkfs.fat, filled by mcopy -s: tree/ 60 folders with 150 files, Long/ 150 long names, deep/ 300 levels"
  uml_fill vfat ro 'true'
  check_fat; finish
}

mk_fat16_fullroot() {
  start fat16-fullroot
  mkfs.fat -F 16 -C "$out/$name.img" 32768 >/dev/null
  mkdir "$tmp/src"; $fill fatroot "$tmp/src" 512 dir_every=16
  $fill big "$tmp/src/F0000005" 2000 30 folder=BIG
  mtools_fill
  note "FAT16 32 MB, made by mkfs.fat -F 16, filled by mcopy -s: the fixed 512-entry root full (8.3 names, every 16th a folder), F0000005/BIG/ 2,000 long names"
  uml_fill vfat ro 'true'
  check_fat; finish
}

mk_fat32_mtools() {
  start fat32-mtools
  mkfs.fat -F 32 -s 1 -C "$out/$name.img" 65536 >/dev/null
  mkdir "$tmp/src"; $fill fatroot "$tmp/src" 3000 long_every=3 dir_every=40
  $fill big "$tmp/src" 5000 30 folder=BIG
  $fill many "$tmp/src" 2000 2000 100 TREE
  $fill deep "$tmp/src" 300 DEEP
  mtools_fill
  note "FAT32 64 MB, 512-byte clusters, made by mkfs.fat -F 32 -s 1, filled by mcopy -s: root of 3,000 names (every third long; a chain of 313 clusters), BIG/ 5,000 long names, TREE/ 2,000 folders, DEEP/ 300 levels"
  uml_fill vfat ro 'true'
  check_fat; finish
}

mk_fat_kernel_grown() {  # fat16|fat32
  local bits=$1
  start $bits-kernel-grown
  if [ $bits = fat16 ]; then mkfs.fat -F 16 -s 2 -C "$out/$name.img" 65536 >/dev/null
  else mkfs.fat -F 32 -s 1 -C "$out/$name.img" 98304 >/dev/null; fi
  note "${bits^^}, made by mkfs.fat ($( [ $bits = fat16 ] && echo '-F 16 -s 2, 64 MB' || echo '-F 32 -s 1, 96 MB')), filled by the Linux vfat driver under user-mode Linux"
  note "content: grown/ 8 folders grown in 8 rounds (create, delete every third, re-create) with filler files between (fragmented folder chains), big/ 5,000 names, tree/ 3,000 folders, short 8.3 lower-case names (f00, fill), deep/ 300 levels"
  uml_fill vfat rw,shortname=mixed "$fill grown \$M 8 8 120 24 3000
$fill big \$M 5000 30
$fill many \$M 3000 1500
$fill deep \$M 300"
  check_fat; finish
}

mk_fat32_kernel_rootgrown() {
  start fat32-kernel-rootgrown
  mkfs.fat -F 32 -s 1 -C "$out/$name.img" 65536 >/dev/null
  note "FAT32 64 MB, 512-byte clusters, made by mkfs.fat -F 32 -s 1, filled by the Linux vfat driver under user-mode Linux"
  note "content: the root grown in 8 rounds of 300 long names (every third earlier name deleted each round, a filler file written between rounds): a root chain of many clusters in many runs"
  uml_fill vfat rw "$fill rootrounds \$M 8 300 8192"
  check_fat; finish
}

# ---- exFAT --------------------------------------------------------------------
mk_exfat_many() {
  start exfat-many
  truncate -s 256M "$out/$name.img"; mkfs.exfat -c 4K "$out/$name.img" >/dev/null
  note "exFAT 256 MB, 4 KiB clusters, made by mkfs.exfat -c 4K (exfatprogs), filled through exfat-fuse $(dpkg-query -W -f '${Version}' exfat-fuse)"
  note "content: tree/ 5,000 folders with 5,000 files, big/ 10,000 names, deep/ 300 levels"
  fuse_fill exfat "$fill many \$M 5000 5000; $fill big \$M 10000 30; $fill deep \$M 300"
  check_exfat; finish
}

mk_exfat_grown() {
  start exfat-grown
  truncate -s 128M "$out/$name.img"; mkfs.exfat -c 512 "$out/$name.img" >/dev/null
  note "exFAT 128 MB, 512-byte clusters, made by mkfs.exfat -c 512, filled through exfat-fuse"
  note "content: grown/ 8 folders grown in 8 rounds with filler files between (fragmented folder chains), big/ 5,000 names, tree/ 2,000 folders"
  fuse_fill exfat "$fill grown \$M 8 8 120 24 3000; $fill big \$M 5000 30; $fill many \$M 2000 1000"
  check_exfat; finish
}

mk_exfat_rootgrown() {
  start exfat-rootgrown
  truncate -s 64M "$out/$name.img"; mkfs.exfat -c 512 "$out/$name.img" >/dev/null
  note "exFAT 64 MB, 512-byte clusters, made by mkfs.exfat -c 512, filled through exfat-fuse"
  note "content: the root grown in 8 rounds of 300 long names with filler files between: a fragmented root chain"
  fuse_fill exfat "$fill rootrounds \$M 8 300 8192"
  check_exfat; finish
}

mk_exfat_empty() {
  start exfat-empty
  truncate -s 16M "$out/$name.img"; mkfs.exfat "$out/$name.img" >/dev/null
  note "exFAT 16 MB, empty, made by mkfs.exfat"
  fuse_fill exfat true
  check_exfat; finish
}

# ---- XFS v4 -------------------------------------------------------------------
mk_xfs_v4_dirs() {
  start xfs-v4-dirs
  truncate -s 400M "$out/$name.img"; mkfs.xfs -q -m crc=0 "$out/$name.img"
  note "XFS v4 400 MB (sparse), made by mkfs.xfs -m crc=0 (xfsprogs $(mkfs.xfs -V | awk '{print $3}')), filled by the Linux xfs driver under user-mode Linux"
  note "content: tree/ 3,000 folders (short-form) with 3,000 files, block/ 60 names, leaf/ 1,000 names (node form once the leaf outgrew its block; B-tree inode format), node/ 50,000 names of 60 characters, subs/ 2,000 folders, deep/ 300 levels"
  uml_fill xfs rw "$fill many \$M 3000 3000
$fill big \$M 60 20 folder=block
$fill big \$M 1000 20 folder=leaf
$fill big \$M 50000 60 folder=node
$fill big \$M 2000 12 folder=subs files=False
$fill deep \$M 300"
  check_xfs; finish
}

mk_xfs_v4_grown() {
  start xfs-v4-grown
  truncate -s 400M "$out/$name.img"; mkfs.xfs -q -m crc=0 -b size=1024 "$out/$name.img"
  note "XFS v4 400 MB (sparse), 1 KiB blocks, 4 KiB directory blocks, made by mkfs.xfs -m crc=0 -b size=1024, filled by the Linux xfs driver under user-mode Linux"
  note "content: grown/ 8 folders grown in 10 rounds with filler files between (directories of many extents), big/ 20,000 names"
  uml_fill xfs rw "$fill grown \$M 10 8 300 40 3000
$fill big \$M 20000 40"
  check_xfs; finish
}

mk_xfs_v4_ftype0() {
  start xfs-v4-ftype0
  truncate -s 300M "$out/$name.img"; mkfs.xfs -q -m crc=0 -n ftype=0 "$out/$name.img"
  note "XFS v4 300 MB (sparse), no file type in directory entries (mkfs.xfs -m crc=0 -n ftype=0), filled by the Linux xfs driver under user-mode Linux"
  note "content: tree/ 2,000 folders with 2,000 files, big/ 10,000 names, deep/ 300 levels"
  uml_fill xfs rw "$fill many \$M 2000 2000
$fill big \$M 10000 40
$fill deep \$M 300"
  check_xfs; finish
}

mk_xfs_v4_forms() {
  start xfs-v4-forms
  truncate -s 300M "$out/$name.img"; mkfs.xfs -q -m crc=0 "$out/$name.img"
  note "XFS v4 300 MB (sparse), made by mkfs.xfs -m crc=0, filled by the Linux xfs driver under user-mode Linux"
  note "content: each directory form in both extent and B-tree inode formats: short-form (sf/), block (block/, 60 names), leaf (leaf/ 300 files, leafdirs/ 300 folders), node (nodesmall/ 700 folders of 8-character names, node/ 3,000 files, nodedirs/ 5,000 folders of 50-character names)"
  uml_fill xfs rw "mkdir \$M/sf; touch \$M/sf/a \$M/sf/b
$fill big \$M 60 20 folder=block
$fill big \$M 300 20 folder=leaf
$fill big \$M 300 20 folder=leafdirs files=False
$fill big \$M 700 8 folder=nodesmall files=False
$fill big \$M 3000 20 folder=node
$fill big \$M 5000 50 folder=nodedirs files=False"
  check_xfs; finish
}

mk_xfs_v4_hardlinks() {
  start xfs-v4-hardlinks
  truncate -s 300M "$out/$name.img"; mkfs.xfs -q -m crc=0 "$out/$name.img"
  note "XFS v4 300 MB (sparse), made by mkfs.xfs -m crc=0, filled by the Linux xfs driver under user-mode Linux"
  note "content: links/ 300 files, each with 3 hard links in 3 folders; tree/ 500 folders"
  uml_fill xfs rw "$fill hardlinks \$M 300 3
$fill many \$M 500 500"
  check_xfs; finish
}

mk_xfs_v4_empty() {
  start xfs-v4-empty
  truncate -s 300M "$out/$name.img"; mkfs.xfs -q -m crc=0 "$out/$name.img"
  note "XFS v4 300 MB (sparse), empty, made by mkfs.xfs -m crc=0"
  uml_fill xfs ro 'true'
  check_xfs; finish
}

# ---- NTFS ---------------------------------------------------------------------
mk_ntfs_dirs() {
  start ntfs-dirs
  truncate -s 256M "$out/$name.img"; mkntfs -q -F -f "$out/$name.img" 2>/dev/null
  note "NTFS 256 MB, 4 KiB clusters, made by mkntfs -f, filled through ntfs-3g $(dpkg-query -W -f '${Version}' ntfs-3g)"
  note "content: tree/ 3,000 folders with 3,000 files, big/ 8,000 names (index allocation), grown/ 6 folders grown in 6 rounds, deep/ 300 levels"
  fuse_fill ntfs "$fill many \$M 3000 3000; $fill big \$M 8000 30; $fill grown \$M 6 6 200 30 8192; $fill deep \$M 300"
  check_ntfs; finish
}

mk_ntfs_grown_512() {
  start ntfs-grown-512
  truncate -s 128M "$out/$name.img"; mkntfs -q -F -f -c 512 "$out/$name.img" 2>/dev/null
  note "NTFS 128 MB, 512-byte clusters, made by mkntfs -f -c 512, filled through ntfs-3g"
  note "content: grown/ 8 folders grown in 8 rounds with filler files between (fragmented index allocations), big/ 5,000 names, tree/ 2,000 folders"
  fuse_fill ntfs "$fill grown \$M 8 8 200 30 3000; $fill big \$M 5000 30; $fill many \$M 2000 1000"
  check_ntfs; finish
}

mk_ntfs_hardlinks() {
  start ntfs-hardlinks
  truncate -s 64M "$out/$name.img"; mkntfs -q -F -f "$out/$name.img" 2>/dev/null
  note "NTFS 64 MB, made by mkntfs -f, filled through ntfs-3g"
  note "content: links/ 300 files, each with 3 hard links in 3 folders (one record, three file names); tree/ 500 folders"
  fuse_fill ntfs "$fill hardlinks \$M 300 3; $fill many \$M 500 500"
  check_ntfs; finish
}

mk_ntfs_empty() {
  start ntfs-empty
  truncate -s 16M "$out/$name.img"; mkntfs -q -F -f "$out/$name.img" 2>/dev/null
  note "NTFS 16 MB, empty, made by mkntfs -f"
  fuse_fill ntfs true
  check_ntfs; finish
}

# ---- partitioned disks and QCOW copies ------------------------------------------
# The same volume twice on one disk: two walks of one image over identical
# cluster and block numbers.
# disk NAME LABEL_TYPE VOLUME...: one partition per volume, 1 MiB aligned.
disk() {
  local name=$1 label=$2; shift 2
  local img=$out/$name.img start=2048 v i=1 table=
  rm -f "$out/$name".*
  for v in "$@"; do
    local sectors=$(( $(stat -c %s "$out/$v.img") / 512 ))
    table+="start=$start, size=$sectors, type=$( [ $label = dos ] && echo 83 || echo 0FC63DAF-8483-4779-93E4-DE30C8C2FF50)"$'\n'
    start=$(( (start + sectors + 2047) / 2048 * 2048 ))
  done
  truncate -s $(( (start + 2048) * 512 )) "$img"
  printf 'label: %s\n%s' "$label" "$table" | sfdisk -q "$img"
  start=2048
  for v in "$@"; do
    local sectors=$(( $(stat -c %s "$out/$v.img") / 512 ))
    dd if="$out/$v.img" of="$img" bs=512 seek=$start conv=notrunc,sparse status=none
    cp "$out/$v.manifest" "$out/$name.v$i.manifest"
    start=$(( (start + sectors + 2047) / 2048 * 2048 )); i=$((i + 1))
  done
  { echo "$label partition table made by sfdisk; partitions are byte copies of: $*"
    echo "the walker lists the gap before the first partition as volume 0, so partition N is volume N; NAME.vN.manifest is its manifest"
    echo "size: $(du -h --apparent-size "$img" | cut -f1) apparent, $(du -h "$img" | cut -f1) on disk"; } > "$out/$name.txt"
}
mk_multi_mbr() { disk multi-mbr dos fat16-kernel-grown fat16-kernel-grown ext2-kernel-grown ext2-kernel-grown; }
mk_multi_gpt() { disk multi-gpt gpt ntfs-hardlinks ntfs-hardlinks exfat-grown exfat-grown; }
# QCOW version 1 copies (read through the image layer); they share the raw
# volume's manifest (same stem).
mk_qcow_copies() {
  for v in xfs-v4-forms ntfs-dirs; do
    rm -f "$out/$v.qcow"
    qemu-img convert -O qcow "$out/$v.img" "$out/$v.qcow"
  done
}

all="ext4_100k_folders ext2_1k_indirect ext3_kernel ext2_kernel_grown ext4_kernel_grown ext4_empty ext4_deep ext4_hardlinks
fat12_floppy_root fat12_floppy_subdirs fat16_fullroot fat32_mtools fat16_kernel_grown fat32_kernel_grown fat32_kernel_rootgrown
exfat_many exfat_grown exfat_rootgrown exfat_empty xfs_v4_dirs xfs_v4_forms xfs_v4_grown xfs_v4_ftype0 xfs_v4_hardlinks xfs_v4_empty ntfs_dirs ntfs_grown_512 ntfs_hardlinks ntfs_empty multi_mbr multi_gpt qcow_copies"
[ $# -gt 0 ] || set -- $all
for n in "$@"; do
  case $n in
    fat16_kernel_grown) mk_fat_kernel_grown fat16 ;;
    fat32_kernel_grown) mk_fat_kernel_grown fat32 ;;
    remanifest:*)  # remanifest:NAME:FSTYPE: only the manifest, again
      name=${n#remanifest:}; type=${name#*:}; name=${name%%:*}
      tmp=$(mktemp -d /tmp/legal.$name.XXXXXX); mkdir "$tmp/m"
      uml_fill "$type" ro true; rm -rf "$tmp"; echo "$name manifest again" ;;
    *) mk_$n ;;
  esac
done
