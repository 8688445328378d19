# Sourced by make_legal_corpus.sh: uml_run IMAGE SCRIPT_FILE [MEM]
# Boots user-mode Linux with the host's / as hostfs root, IMAGE as /dev/ubda
# ($DEV) and the FAT modules loaded (ext2/3/4 and XFS are built in), and runs
# SCRIPT_FILE (sh) in it; fails unless the script wrote the file $UML_DONE.
# Modules are loaded with finit_module (x86-64 call 313): no insmod needed.
uml_modules=/usr/lib/uml/modules/$(linux.uml --version 2>/dev/null | head -n1 | sed 's/[^0-9.]//g')
uml_run() {
  local image=$1 script; script=$(realpath "$2"); local mem=${3:-1024M}
  local w; w=$(mktemp -d /tmp/uml.XXXXXX)
  cat > "$w/load.py" <<'PY'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    if libc.syscall(313, fd, b'', 0) != 0 and ctypes.get_errno() != 17:
        sys.exit('cannot load %s: %s' % (path, os.strerror(ctypes.get_errno())))
    os.close(fd)
PY
  local m=$uml_modules/kernel/fs
  cat > "$w/init.sh" <<INIT
#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
exec > "$w/init.log" 2>&1
mount -t proc proc /proc
python3 "$w/load.py" $m/nls/nls_cp437.ko $m/nls/nls_iso8859-1.ko $m/nls/nls_utf8.ko $m/fat/fat.ko $m/fat/vfat.ko
export UML_DONE="$w/done" DEV=/dev/ubda
set -e
. "$script"
set +e
sync
echo o > /proc/sysrq-trigger
INIT
  chmod +x "$w/init.sh"
  # The kernel ends with SIGABRT when it powers off: its subshell reports that
  # quietly.
  (linux.uml ubd0="$image" mem=$mem root=/dev/root rootfstype=hostfs rootflags=/ rw \
    init="$w/init.sh" con=null > "$w/console.log" 2>&1 < /dev/null; true) 2>/dev/null
  if [ ! -f "$w/done" ]; then
    echo "uml run failed for $image:"; tail -20 "$w/init.log"; tail -5 "$w/console.log"
    return 1
  fi
  rm -rf "$w"
}
