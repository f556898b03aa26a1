#!/bin/sh
# Installs what building and testing need on Debian 12. Safe to run again:
# it only touches apt when something is missing.
set -eu

need_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

PACKAGES="cmake make g++ clang libclang-rt-14-dev libfuzzer-14-dev zlib1g-dev libssl-dev
 googletest python3 pkg-config
 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev
 wine wine32:i386 fonts-wine xvfb xdotool x11-utils imagemagick libx11-dev
 locales fonts-ipafont-gothic
 lhasa p7zip-full unar jlha-utils zip unzip libarchive-tools hyperfine time procps
 python3-cryptography"

missing=""
for p in $PACKAGES; do
    st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$st" in *"install ok installed"*) ;; *) missing="$missing $p" ;; esac
done

if [ -n "$missing" ]; then
    echo "setup: installing:$missing"
    case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
        *" i386 "*) ;;
        *) need_root dpkg --add-architecture i386 ;;
    esac
    need_root apt-get update -q
    # sudo resets the environment: the setting goes through env to reach apt.
    need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    echo "setup: generating the ja_JP.UTF-8 locale"
    if ! grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'ja_JP.UTF-8 UTF-8' | need_root tee -a /etc/locale.gen >/dev/null
    fi
    need_root locale-gen >/dev/null
fi
