#!/usr/bin/env bash
# Installs the Debian packages Tabulon needs (only those missing), then configures
# and builds into build/. Usage: scripts/setup.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake g++ ninja-build pkg-config qt6-base-dev libsqlite3-dev libasound2-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang nlohmann-json3-dev
          python3 python3-dbfread python3-dbf libdbd-xbase-perl
          xvfb xauth x11-apps imagemagick)
PACKAGES+=(fp-compiler)  # an independent writer of form files for the designer tests
PACKAGES+=(poppler-utils)  # pdftotext and pdftoppm read back the reports' PDF files in tests
PACKAGES+=(libxlsxwriter-dev libqt6sql6-sqlite libqt6sql6-psql sqlite3 postgresql python3-openpyxl pgdbf)  # typed exports, transfer into databases, their consumers in tests
PACKAGES+=(qt6-tools-dev-tools qt6-tools-dev libqt6help6)  # help collection (qhelpgenerator) and the help window
PACKAGES+=(qt6-translations-l10n)  # Qt's own dialogs in German (qtbase_de)
PACKAGES+=(python3-xlrd)  # an independent reader of the BIFF worksheet export in tests
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR" -j"$(nproc)"
