# Debian packages the build, the program and the tests need; sourced by run.sh and test.sh.
MOX_BUILD_PACKAGES="build-essential cmake pkg-config libfox-1.6-dev zlib1g-dev libminizip-dev libtinyxml-dev libboost-dev"
MOX_TEST_PACKAGES="$MOX_BUILD_PACKAGES libgtest-dev googletest xvfb xauth python3 mtools dosfstools fdisk gdisk e2fsprogs imagemagick x11-apps xz-utils qemu-utils binutils tzdata"

# Installs the named packages that are missing, non-interactively (needs root).
mox_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
