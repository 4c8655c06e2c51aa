#!/usr/bin/env bash
# Refreshes the bundled symbols in src/resources/icons from Debian's bootstrap-icons
# package. The files to copy are the icons listed in src/resources/resources.qrc (the one
# list; src/core/theme/icons.cpp names the symbol each file draws). Copies are kept in the
# tree so that builds without the package (Windows) use the same files.
#
#   scripts/update-icons.sh            refresh every listed icon and the licence
#   scripts/update-icons.sh NAME...    also add these icons (set names, no .svg) to the list
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
set_dir="${BOOTSTRAP_ICONS_DIR:-/usr/share/bootstrap-icons/svg}"
licence="${BOOTSTRAP_ICONS_COPYRIGHT:-/usr/share/doc/bootstrap-icons/copyright}"
qrc="$root/src/resources/resources.qrc"
icons="$root/src/resources/icons"

if [ ! -d "$set_dir" ] || [ ! -f "$licence" ]; then
    echo "bootstrap-icons is not installed; run scripts/install-deps.sh as root first." >&2
    exit 1
fi

listed() {
    sed -n 's|^ *<file>icons/\([A-Za-z0-9_-]*\)\.svg</file> *$|\1|p' "$qrc"
}

for name in "$@"; do
    if [ ! -f "$set_dir/$name.svg" ]; then
        echo "bootstrap-icons has no icon named '$name'." >&2
        exit 1
    fi
done
for name in "$@"; do
    if ! listed | grep -qx -- "$name"; then
        sed -i "s|^\( *\)</qresource>|\1    <file>icons/$name.svg</file>\n&|" "$qrc"
    fi
done

mapfile -t names < <(listed | sort -u)
if [ ${#names[@]} -eq 0 ]; then
    echo "No icons listed in $qrc." >&2
    exit 1
fi

mkdir -p "$icons"
for name in "${names[@]}"; do
    if [ ! -f "$set_dir/$name.svg" ]; then
        echo "bootstrap-icons has no icon named '$name' (listed in resources.qrc)." >&2
        exit 1
    fi
    install -m 0644 "$set_dir/$name.svg" "$icons/$name.svg"
done
install -m 0644 "$licence" "$icons/LICENSE-bootstrap-icons"

# Copies that the list no longer names would only mislead.
for file in "$icons"/*.svg; do
    name="$(basename "$file" .svg)"
    if ! printf '%s\n' "${names[@]}" | grep -qx -- "$name"; then
        rm -- "$file"
        echo "Removed $name.svg (no longer listed)."
    fi
done
echo "Copied ${#names[@]} icon(s) from $set_dir."
