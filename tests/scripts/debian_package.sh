#!/bin/bash
# The Debian package as a user gets it: made from the build folder with CPack, its menu entry and
# metadata checked by their validators, installed with apt, the installed program started from its
# menu entry under Xvfb (installed_program_window.sh), and the package removed again, leaving the
# system folders as they were. The package is removed whatever happens once its install has begun.
#   debian_package.sh <source folder> <build folder>
set -euo pipefail
source_dir=$1
build_dir=$2
package=clipwarden
identifier=com.clipwarden.app
version=1.0.0

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

package_status() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null; }

[[ $(id -u) == 0 ]] || skip "installing a package needs root"
command -v dpkg >/dev/null || skip "not a Debian system"
# Never replace (and then remove) a copy that someone installed on this machine.
if [[ $(package_status) == *" installed" ]]; then
  skip "a $package package is installed on this machine already (dpkg --purge $package removes it)"
fi

work=$(mktemp -d /tmp/clw-deb.XXXXXX)
chmod 755 "$work"  # apt reads the package as its own unprivileged user
# apt rather than dpkg alone: it waits for dpkg's lock when another install holds it.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=300 "$@"; }
install_begun=no
remove_package() {
  if [[ $install_begun == yes && -n $(package_status) && $(package_status) != *not-installed ]]; then
    apt_get purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; return 1; }
  fi
}
cleanup() {
  remove_package || echo "could not remove the package $package" >&2
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "# making the package"
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

echo "# its control fields"
dpkg-deb --info "$deb"
[[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "the package is not named $package"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the package's version is not $version"
[[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] || fail "the package is not for this machine"
# Each dependency by name, without its version bound; computed ones carry a bound.
depends=$(dpkg-deb -f "$deb" Depends)
dependency_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//')
for needed in libwebkit2gtk-4.1-0 libgtk-3-0 libc6 libstdc++6 yt-dlp ffmpeg; do
  grep -qx "$needed" <<<"$dependency_names" || fail "the package does not depend on $needed (Depends: $depends)"
done
[[ $depends == *"libwebkit2gtk-4.1-0 (>="* ]] || fail "the library dependencies carry no version bound: not computed?"

echo "# its files"
dpkg-deb -x "$deb" "$work/root"
root=$work/root
entry=$root/usr/share/applications/$identifier.desktop
metainfo=$root/usr/share/metainfo/$identifier.metainfo.xml
[[ -x $root/usr/bin/clipwarden ]] || fail "no executable /usr/bin/clipwarden"
[[ -f $entry ]] || fail "no menu entry $identifier.desktop"
[[ -f $metainfo ]] || fail "no metadata $identifier.metainfo.xml"
# The width and height a PNG file's header gives, as "WxH".
png_size() {
  local numbers
  read -r -a numbers < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((numbers[0] << 24) | (numbers[1] << 16) | (numbers[2] << 8) | numbers[3]))x$(((numbers[4] << 24) | (numbers[5] << 16) | (numbers[6] << 8) | numbers[7]))"
}
for icon in 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png; do
  size=${icon%%:*}
  installed_icon=$root/usr/share/icons/hicolor/$size/apps/$identifier.png
  [[ -f $installed_icon ]] || fail "no $size icon in the hicolor theme"
  [[ $(png_size "$installed_icon") == "$size" ]] || fail "the $size icon is $(png_size "$installed_icon")"
  cmp -s "$installed_icon" "$source_dir/app/icons/${icon#*:}" || fail "the $size icon is not app/icons/${icon#*:}"
done

echo "# the menu entry and the metadata"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the menu entry"
grep -qx "Name=Clipwarden" "$entry" || fail "the menu entry is not named Clipwarden"
grep -qx "Icon=$identifier" "$entry" || fail "the menu entry does not show the icon $identifier"
grep -qx "Comment=A portable retro pixel downloader for YouTube" "$entry" || fail "the menu entry lacks the description"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli refuses the metadata"
# The whole tree as a software centre reads it: metadata, the entry it launches, the icons.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli refuses the installed tree"
grep -q "<name>Clipwarden</name>" "$metainfo" || fail "the metadata does not name Clipwarden"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata does not give the version $version"
grep -q "<description>" "$metainfo" || fail "the metadata has no description"

# The system folders before the package comes, to compare with after it went.
system_folders=(/usr /etc /opt)
list_system_files() { { find "${system_folders[@]}" -xdev 2>/dev/null || true; } | LC_ALL=C sort; }
list_system_files >"$work/before"

echo "# installing"
install_begun=yes
apt_get install "$deb" || fail "apt could not install the package"
for path in /usr/bin/clipwarden /usr/share/applications/$identifier.desktop; do
  dpkg -S "$path" >/dev/null || fail "$path does not belong to the package"
done

echo "# starting the installed program from its menu entry"
# A display and a session bus of the test's own; -n: a display number apart from the other tests'.
xvfb-run -a -n 170 -s "-screen 0 1280x1024x24" \
  dbus-run-session --config-file="$source_dir/tests/support/desktop/session-bus.conf" -- \
  bash "$source_dir/tests/scripts/installed_program_window.sh" /usr/share/applications/$identifier.desktop "$work/home" ||
  fail "the installed program did not open its window as the menu entry says"

echo "# removing"
remove_package || fail "apt could not remove the package"
[[ $(package_status) != *" installed" ]] || fail "the package is still installed"
list_system_files >"$work/after"
# What came meanwhile and belongs to another package was installed beside this test (the machine
# may be shared); anything else is left over from this package.
LC_ALL=C comm -13 "$work/before" "$work/after" | while read -r path; do
  dpkg -S "$path" >/dev/null 2>&1 || echo "left behind: $path"
done >"$work/left"
LC_ALL=C comm -23 "$work/before" "$work/after" | sed 's/^/gone: /' >>"$work/left"
if [[ -s $work/left ]]; then
  cat "$work/left" >&2
  fail "the system folders differ from before the package was installed"
fi
ls /var/lib/dpkg/info/"$package".* 2>/dev/null && fail "dpkg still keeps the package's records"
echo "the package was made, validated, installed, started from its menu entry and removed without a trace"
