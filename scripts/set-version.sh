#!/usr/bin/env bash
# Sets the version everywhere it is written: project() in CMakeLists.txt (the code takes it from
# there) and the pages' package files. Usage: set-version.sh X.Y.Z
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="${1:?usage: set-version.sh X.Y.Z}"
if ! [[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]]; then
  echo "set-version: $version isn't MAJOR.MINOR.PATCH" >&2
  exit 2
fi
sed -i -E "s/^(project\(plasketon_tray VERSION )[0-9.]+/\1$version/" "$root/CMakeLists.txt"
(cd "$root/web" && npm version "$version" --no-git-tag-version --allow-same-version >/dev/null)
echo "set-version: $version"
