#!/bin/sh
# Rebuilds kernel-names.img.xz: an HFS+ volume whose folders were written by
# the Linux hfsplus driver, so its catalog holds names in the order that
# driver's case folding gives them (the lower-case table of the format),
# among them units whose order a table with extra folds gets backwards:
#   Names/     U+01A6 and U+0250 (U+01A6 does not fold: it sorts first);
#   Cyrillic/  U+04D4, U+04D8, U+04E0 and U+04E8, each beside its small
#              letter ("\u04D4b.txt", "\u04D5a.txt", ...): none of them folds,
#              so each capital sorts first. Written with nodecompose: by
#              default the driver stores these letters as their Latin
#              look-alikes (U+04D4 as U+00C6, ...).
# Each file holds its own UTF-8 name and a newline, repeated 200 times.
#
# Needs user-mode-linux (Debian: user-mode-linux, a kernel that runs as a
# normal process; hfsplus, nls_utf8 and cdrom come as its modules) and the
# tests' volume builder. Run from this folder:
#   make_kernel_image.sh BUILD/tests/make_hfs_volume
#
# The builder makes the volume from a folder holding one large file, as room
# for the kernel to write into; the volume header (primary and alternate) is
# marked cleanly unmounted with a next catalog ID above the builder's, so the
# kernel mounts it for writing. The kernel deletes the large file, writes the
# folders (unmounting between them), mounts again and lists them.
set -eu
builder=${1:?path of make_hfs_volume}
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
modules=/usr/lib/uml/modules/$(linux.uml --version 2>/dev/null | head -n1 | sed 's/[^0-9.]//g')
[ -d "$modules" ] || modules=$(ls -d /usr/lib/uml/modules/* | head -n1)

mkdir "$work/src"
head -c 1048576 /dev/zero > "$work/src/big.bin"
"$builder" "$work/src" "$work/vol.img"
python3 - "$work/vol.img" <<'PY'
import struct, sys
path = sys.argv[1]
with open(path, 'r+b') as f:
    img = bytearray(f.read())
    vh = 1024
    attributes, = struct.unpack_from('>I', img, vh + 4)
    struct.pack_into('>I', img, vh + 4, attributes | 0x100)  # cleanly unmounted
    struct.pack_into('>I', img, vh + 64, 64)                 # next catalog ID
    block_size, total, free = struct.unpack_from('>III', img, vh + 40)
    # The alternate header lives in the volume's last block: mark it used.
    bitmap = struct.unpack_from('>I', img, vh + 112 + 16)[0] * block_size
    last = total - 1
    if not img[bitmap + last // 8] & (0x80 >> (last % 8)):
        img[bitmap + last // 8] |= 0x80 >> (last % 8)
        struct.pack_into('>I', img, vh + 48, free - 1)
    img[len(img) - 1024:len(img) - 512] = img[vh:vh + 512]
    f.seek(0)
    f.write(img)
PY

cat > "$work/fill.py" <<'PY'
import os, sys
names = {'Names': ['\u01a6.txt', '\u0250.txt'],
         'Cyrillic': ['\u04d4b.txt', '\u04d5a.txt', '\u04d8b.txt', '\u04d9a.txt',
                      '\u04e0b.txt', '\u04e1a.txt', '\u04e8b.txt', '\u04e9a.txt']}
mnt, folder = sys.argv[1], sys.argv[2]
if os.path.exists(os.path.join(mnt, 'big.bin')):
    os.remove(os.path.join(mnt, 'big.bin'))
os.mkdir(os.path.join(mnt, folder))
for n in names[folder]:
    with open(os.path.join(mnt, folder, n), 'wb') as f:
        f.write((n + '\n').encode() * 200)
PY
# No insmod needed: the modules are loaded with finit_module (x86-64 call 313).
cat > "$work/load.py" <<'PY'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    if libc.syscall(313, fd, b'', 0) != 0:
        sys.exit('cannot load %s: %s' % (path, os.strerror(ctypes.get_errno())))
    os.close(fd)
PY
cat > "$work/init.sh" <<INIT
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
exec > "$work/init.log" 2>&1
mount -t proc proc /proc
python3 "$work/load.py" $modules/kernel/drivers/cdrom/cdrom.ko $modules/kernel/fs/nls/nls_utf8.ko \
  $modules/kernel/fs/hfsplus/hfsplus.ko
mkdir -p "$work/mnt"
m="mount -t hfsplus /dev/ubda $work/mnt -o nls=utf8"
if \$m && python3 "$work/fill.py" "$work/mnt" Names && umount "$work/mnt" &&
  \$m,nodecompose && python3 "$work/fill.py" "$work/mnt" Cyrillic && umount "$work/mnt" &&
  \$m,ro && ls "$work/mnt/Names" "$work/mnt/Cyrillic" > "$work/listed" && umount "$work/mnt"; then
  echo written > "$work/done"
else
  umount "$work/mnt"
fi
echo o > /proc/sysrq-trigger
INIT
chmod +x "$work/init.sh"
linux.uml ubd0="$work/vol.img" mem=256M root=/dev/root rootfstype=hostfs rootflags=/ rw \
  init="$work/init.sh" con=null > "$work/console.log" 2>&1 < /dev/null || true
test -f "$work/done" || { cat "$work/init.log"; exit 1; }
test "$(grep -c txt "$work/listed")" -eq 10
cp "$work/vol.img" "$here/kernel-names.img"
xz -9 -f "$here/kernel-names.img"
