#!/usr/bin/env bash
# Builds the Debian packages of velto (velto_VERSION_ARCH.deb and one for
# each module with a package of its own, such as velto-midi) from this tree
# with Debian's own tools (dpkg-buildpackage and debhelper, see debian/),
# checks them with lintian (an error fails the build; warnings are printed),
# and leaves them in the folder given (default build/), in place of any
# velto packages there before. Prints the packages' paths, one a line.
#
#   tools/package.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --package
out=$(realpath -m "${1:-build}")

# The version lives in CMakeLists.txt and in debian/changelog: they must agree.
version=$(sed -n 's/^project(velto VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$changelog_version" ]; then
    echo "package.sh: CMakeLists.txt says $version, debian/changelog $changelog_version: add a changelog entry" >&2
    exit 1
fi

# dpkg-buildpackage writes its results beside the source folder, so the
# tree is built from a copy: as it is, changes not yet committed included,
# but without what git ignores (build folders, packaging leftovers).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source_copy=$work/velto-$version
mkdir "$source_copy"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$source_copy"
else
    tar --exclude='./build*' --exclude='./obj-*' --exclude='./debian/velto*' --exclude=./debian/tmp \
        --exclude=./debian/build --exclude=./debian/.debhelper -cf - . |
        tar -xf - -C "$source_copy"
fi
if ! (cd "$source_copy" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=2}" \
        dpkg-buildpackage --build=binary --no-sign >"$work/build.log" 2>&1); then
    tail -n 40 "$work/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed" >&2
    exit 1
fi

mkdir -p "$out"
rm -f "$out"/velto_*.deb "$out"/velto-*_*.deb
debs=()
for package in $(cd "$source_copy" && dh_listpackages); do
    deb=${package}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb
    mv "$work/$deb" "$out/"
    debs+=("$out/$deb")
done
# lintian's remark that it runs as root is no finding about the packages.
lintian --fail-on error "${debs[@]}" 2> >(grep -v '^running with root privileges' >&2)
printf '%s\n' "${debs[@]}"
