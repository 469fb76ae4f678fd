#!/usr/bin/env bash
# Puts right what CPack (3.25) leaves wrong in a -dbgsym package it made, in place:
#
#   packaging/debug-package.sh PACKAGE-dbgsym_VERSION_ARCH.ddeb
#
# - its md5sums name each file by the path CPack made it at, in the build folder, not by its
#   place in the package (lintian: md5sums-lists-nonexistent-file);
# - it has no /usr/share/doc/PACKAGE-dbgsym: here a link to the doc folder of the package whose
#   symbols it holds, on which it depends at the same version, as Debian's own -dbgsym packages
#   have it (copyright and changelog there);
# - its .debug files are executable; they are read by debuggers only (0644).
set -euo pipefail
ddeb=${1:?usage: debug-package.sh PACKAGE-dbgsym_VERSION_ARCH.ddeb}
package=$(dpkg-deb -f "$ddeb" Package)
[[ $package == *-dbgsym ]] || { echo "debug-package: $ddeb is $package, no -dbgsym package" >&2; exit 1; }
parent=${package%-dbgsym}
dpkg-deb -f "$ddeb" Depends | grep -qE "(^|, )$parent \(= " \
  || { echo "debug-package: $package does not depend on $parent at its version" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg-deb -R "$ddeb" "$root"
chmod 0755 "$root"
find "$root/usr/lib/debug" -type f -exec chmod 0644 {} +
mkdir -p "$root/usr/share/doc"
ln -s "$parent" "$root/usr/share/doc/$package"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort \
  | xargs -r -d '\n' md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
dpkg-deb --root-owner-group --build "$root" "$scratch/fixed.ddeb" >/dev/null
mv "$scratch/fixed.ddeb" "$ddeb"
echo "debug-package: $package: md5sums by the package's paths, /usr/share/doc/$package -> $parent"
