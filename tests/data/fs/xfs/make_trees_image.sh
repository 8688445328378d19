#!/bin/sh
# Rebuilds trees-512.img: a volume written by the Linux XFS driver, whose
# B+trees have three levels, so the walks meet legal multi-level shapes.
# Needs xfsprogs and user-mode-linux (Debian: user-mode-linux, a kernel that
# runs as a normal process: no mount on the host). Run from this folder.
#   mkfs.xfs -m crc=0 -b size=512 -d agcount=2, 64 MiB:
#   sparse.bin: 9000 pieces of 512 bytes every 1 KiB, the rest holes: an
#               extent per piece, a block map of three levels. Piece i holds
#               bytes (i * 7 + k) & 0xFF, k = 0..511.
#   prealloc.bin: 600 such pieces (a two-level map), then unwritten extents
#               past its end (fallocate --keep-size) and unwritten extents
#               over its holes 100-103 KiB (fallocate).
#   small/:     6000 files f0..f5999 of "i\n" each, the even ones deleted:
#               the free space of AG 0 becomes thousands of short extents
#               and its by-block tree three levels deep.
set -e
export TEST_DIR=/tmp TEST_DEV=x QA_CHECK_FS=1  # allow volumes below 300 MB
here=$(pwd)
work=$(mktemp -d)
cat > "$work/fill.sh" <<'FILL'
set -e
cd "$1"
python3 - <<'PY'
import os
def sparse(name, n):
    with open(name, 'wb') as f:
        for i in range(n):
            f.seek(i * 1024)
            f.write(bytes((i * 7 + k) & 0xFF for k in range(512)))
sparse('sparse.bin', 9000)
sparse('prealloc.bin', 600)
os.mkdir('small')
for i in range(6000):
    with open('small/f%d' % i, 'wb') as f:
        f.write(b'%d\n' % i)
os.sync()
for i in range(0, 6000, 2):
    os.remove('small/f%d' % i)
PY
fallocate --keep-size -o 1048576 -l 65536 prealloc.bin
fallocate -o 102400 -l 4096 prealloc.bin
FILL
cat > "$work/init.sh" <<INIT
#!/bin/sh
mount -t proc proc /proc
mkdir -p "$work/mnt"
mount -t xfs /dev/ubda "$work/mnt" && sh "$work/fill.sh" "$work/mnt" && echo filled > "$work/done"
umount "$work/mnt" || rm -f "$work/done"
echo o > /proc/sysrq-trigger
INIT
chmod +x "$work/init.sh"
rm -f trees-512.img
truncate -s 64m trees-512.img
mkfs.xfs -q -f -m crc=0 -b size=512 -d agcount=2 trees-512.img
linux.uml ubd0="$here/trees-512.img" mem=256M root=/dev/root rootfstype=hostfs rootflags=/ rw \
  init="$work/init.sh" con=null > "$work/console.log" 2>&1 < /dev/null || true
test -f "$work/done"
xfs_repair -n trees-512.img >/dev/null 2>&1
xz -9 -f trees-512.img
rm -rf "$work"
