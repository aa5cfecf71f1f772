#!/usr/bin/env bash
# Installs the Debian packages of a list that are not installed yet: scripts/packages.txt (all of
# them, the default or "all") or scripts/packages-run.txt ("run": building and running the example).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
case "${1:-all}" in
  all) list="$here/packages.txt" ;;
  run) list="$here/packages-run.txt" ;;
  *) echo "usage: install-deps.sh [all|run]" >&2; exit 2 ;;
esac
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$list"
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
