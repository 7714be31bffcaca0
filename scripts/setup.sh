#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages and places the
# default KORSQL.INI where the profile search finds it. Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  liblmdb-dev libsqlite3-dev libicu-dev
  qt6-base-dev qt6-svg-dev fonts-ipafont-gothic xvfb xauth
  libx11-dev libxtst-dev openbox qt6-translations-l10n
  postgresql libpq-dev openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
  apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q)
  "${apt[@]}" update
  # Installing the PostgreSQL server would also create and start a system
  # cluster. The tests run private servers of their own, so when the server is
  # new, its cluster tools are installed first and told to make none.
  if [[ " ${missing[*]} " == *" postgresql "* ]]; then
    "${apt[@]}" install --no-install-recommends postgresql-common
    cluster_conf=/etc/postgresql-common/createcluster.conf
    if ! grep -Eq '^[[:space:]]*create_main_cluster' "$cluster_conf" 2>/dev/null; then
      echo 'create_main_cluster = false' | "${as_root[@]}" tee -a "$cluster_conf" >/dev/null
    fi
  fi
  "${apt[@]}" install --no-install-recommends "${missing[@]}"
fi

# The default engine list: a fresh build logs in to "Btrieve" without hand editing.
# An existing user copy is never overwritten.
# (A relative XDG_CONFIG_HOME is ignored, as the profile lookup ignores it;
# an existing copy under any letter case counts.)
config_home="${XDG_CONFIG_HOME:-}"
case "$config_home" in /*) ;; *) config_home="$HOME/.config" ;; esac
config_dir="$config_home/kor"
if [ -z "$(find "$config_dir" -maxdepth 1 -iname KORSQL.INI 2>/dev/null)" ]; then
  mkdir -p "$config_dir"
  cp "$here/data/KORSQL.INI" "$config_dir/KORSQL.INI"
fi
