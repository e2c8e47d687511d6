#!/usr/bin/env bash
# Installs the Debian packages the build, the server and the tests need.
# Only what is missing is installed; a machine that has everything is left alone.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config make
    libboost-dev libboost-context-dev libpq-dev postgresql-15 nlohmann-json3-dev libexpected-dev
    libssl-dev libcrypt-dev libcurl4-openssl-dev libgumbo-dev libpugixml-dev
    zlib1g-dev libbrotli-dev libbtparse-dev libseccomp-dev googletest libgtest-dev curl tzdata
    chromium
    python3-prometheus-client  # the tests' independent parser of the metrics format
    cmark python3-yaml  # the tests' independent readers of the Markdown notes and their front matter
    # make cluster and its test run these with their own generated configs and
    # ports; the services Debian may start on install are neither used nor needed.
    haproxy pgbouncer
)
# The browser test runs on Node.js and npm; a machine that has them from
# elsewhere (a newer Node.js) keeps its own, which Debian's would conflict with.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
