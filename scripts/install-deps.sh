#!/usr/bin/env bash
# Installs every Debian 12 package the project needs. Safe to run again: when
# everything is present it prints nothing and touches nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-declarative-dev qt6-speech-dev qt6-speech-speechd-plugin
    qt6-multimedia-dev qt6-svg-dev qt6-qpa-plugins qt6-image-formats-plugins
    qcoro-qt6-dev nlohmann-json3-dev libzxing-dev libcpp-httplib-dev libssl-dev
    qtkeychain-qt6-dev libsecret-1-dev libsodium-dev libqrencode-dev libsqlite3-dev
    fonts-noto-cjk bootstrap-icons xvfb xauth xdotool x11-utils imagemagick
    at-spi2-core python3-pyatspi
    espeak-ng speech-dispatcher speech-dispatcher-espeak-ng
    qt6-charts-dev qt6-translations-l10n poppler-utils
    libgtest-dev libgmock-dev googletest libbenchmark-dev clang curl
    dpkg-dev fakeroot file lintian desktop-file-utils appstream librsvg2-bin
    ccache mold valgrind python3
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root (or with sudo) to install them." >&2
    exit 1
fi
echo "Installing ${#missing[@]} package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
