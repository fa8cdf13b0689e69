#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Twinlark needs.
# Idempotent: packages already present are left alone; apt is only asked when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
  qt6-image-formats-plugins libqt6svg6 shared-mime-info adwaita-icon-theme
  zlib1g-dev libsqlite3-dev libzip-dev libisal-dev libxxhash-dev
  fonts-bebas-neue fonts-texgyre fonts-inter fonts-open-sans
  libgtest-dev libgmock-dev
  libgmime-3.0-dev
  xdg-utils desktop-file-utils
  lintian
  qt6-networkauth-dev
  qt6-httpserver-dev qt6-websockets-dev
  libsodium-dev libssl-dev
  python3 python3-vobject python3-html5lib python3-fusepy
  python3-mutagen
  neomutt libvformat-dev isync liblockfile-bin
  clang-14 libclang-rt-14-dev
  fusefat dosfstools e2fsprogs trash-cli
  bindfs mergerfs exfat-fuse exfatprogs
  xfsprogs btrfs-progs
  acl
  attr
  libcap2-bin
  xvfb xauth
  qt6-translations-l10n
  libavformat-dev
  libavcodec-dev
  libswresample-dev
  libavutil-dev
  libchromaprint-dev
  libchromaprint-tools
  ffmpeg
  libjpeg62-turbo-dev
  libpng-dev
  libwebp-dev
  libgif-dev
  libtiff-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
