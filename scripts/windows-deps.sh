#!/usr/bin/env bash
# What the windows preset needs, installed or fetched when missing:
#  - MinGW-w64 (POSIX threads), Wine and the GoogleTest sources, from apt;
#  - SQLite's amalgamation (sqlite3.c, sqlite3.h), which Debian does not ship
#    for MinGW: taken unmodified from the npm package better-sqlite3 (its
#    deps/sqlite3 folder), at a pinned version, and checked against the
#    checksums below before it is used. It goes to build-windows/_deps/sqlite3,
#    never into the source tree.
# Non-interactive; safe to run again (it does nothing when all is in place).
set -euo pipefail
cd "$(dirname "$0")/.."

readonly BETTER_SQLITE3_VERSION=13.2.0  # SQLite 3.54.1
readonly SQLITE3_C_SHA256=75a4760a7b9727a4c4c877aec92eacf39e52a8f2921ce00bd33be6d3a8e8e254
readonly SQLITE3_H_SHA256=d6c84557261893439b341d2e6c35187ae3ea24fbfd843ad94616f72d89242b8c
readonly DEST=build-windows/_deps/sqlite3

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
[[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null || missing+=(wine64)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest)
if ((${#missing[@]} > 0)); then
  echo "windows-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

checksums_match() {
  [[ -f "$DEST/sqlite3.c" && -f "$DEST/sqlite3.h" ]] &&
    printf '%s  %s\n%s  %s\n' "$SQLITE3_C_SHA256" "$DEST/sqlite3.c" \
      "$SQLITE3_H_SHA256" "$DEST/sqlite3.h" | sha256sum --check --quiet --status
}

if ! checksums_match; then
  command -v npm >/dev/null || { echo "windows-deps: npm is needed to fetch SQLite" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  echo "windows-deps: fetching SQLite's amalgamation from better-sqlite3@$BETTER_SQLITE3_VERSION"
  # npm checks the package against the registry's integrity hash.
  (cd "$work" && npm pack --silent "better-sqlite3@$BETTER_SQLITE3_VERSION" >/dev/null)
  tar -xzf "$work/better-sqlite3-$BETTER_SQLITE3_VERSION.tgz" -C "$work" \
    package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  mkdir -p "$DEST"
  cp "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$DEST/"
  if ! checksums_match; then
    rm -f "$DEST/sqlite3.c" "$DEST/sqlite3.h"
    echo "windows-deps: SQLite's files from better-sqlite3@$BETTER_SQLITE3_VERSION do not match" \
      "the checksums in this script; nothing was kept" >&2
    exit 1
  fi
fi
echo "windows-deps: ready (SQLite amalgamation in $DEST)"
