#!/usr/bin/env bash
# Builds the .deb from a build tree, unpacks it into a scratch root (dpkg -x) and checks what
# a user gets: the program runs from there and says its version, finds its dialog module in
# the program's library folder (and links no window toolkit itself), the dependencies are the
# Debian packages of the libraries it links, and the man page, desktop entry and icon are in
# their places; the MBIM library is in the multiarch folder with its soname, headers and
# pkg-config file, and the phonebook tool built against it runs from there.
set -euo pipefail
build=$1
version=$2
libdir=$3         # the multiarch library folder under /usr
soversion=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/apnora_*.deb)
dpkg -x "$deb" "$scratch/root"

fail() { echo "package: $*"; exit 1; }
out=$("$scratch/root/usr/bin/apnora" --version) || fail "apnora --version failed"
[ "$out" = "apnora $version" ] || fail "apnora --version said '$out'"

# The dialog's module is found from the program's own place and entered: without a display
# it is the module that says so.
module=$(ls "$scratch"/root/usr/lib/*/apnora/apnora-dialog.so 2>/dev/null) || fail "the dialog module is not installed"
err=$(env -u APNORA_DIALOG_MODULE DISPLAY= WAYLAND_DISPLAY= "$scratch/root/usr/bin/apnora" 2>&1 >/dev/null) ||
  fail "the dialog mode failed: $err"
[[ "$err" == "apnora: the dialog cannot be shown: no display"* ]] || fail "the dialog module was not loaded: $err"
# The command line does not link the window toolkit.
toolkit=$(ldd "$scratch/root/usr/bin/apnora" | grep -E 'libwx_|libgtk-|libgdk-|libX11' || true)
[ -z "$toolkit" ] || fail "the program links the window toolkit: $toolkit"
# (Read whole: grep -q would leave ldd writing into a closed pipe, a failure under pipefail.)
module_libs=$(ldd "$module")
grep -q 'libwx_gtk3u_core' <<<"$module_libs" || fail "the module does not link the toolkit"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libudev1 libsystemd0 'libwxgtk3\.2'; do
  grep -q "\b$lib\b" <<<"$depends" || fail "$lib missing from Depends: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"

for f in usr/share/man/man1/apnora.1.gz usr/share/applications/apnora.desktop \
         usr/share/icons/hicolor/scalable/apps/apnora.svg usr/include/apnora/device/OSAdapt.h; do
  [ -s "$scratch/root/$f" ] || fail "$f is not installed"
done
# The MBIM library: the soname's file, the development link, the headers and the .pc, which
# points into the package wherever it is unpacked.
lib="$scratch/root/usr/$libdir"
[ -f "$lib/libapnora-mbim.so.$version" ] || fail "libapnora-mbim.so.$version is not in /usr/$libdir"
[ "$(readlink "$lib/libapnora-mbim.so.$soversion")" = "libapnora-mbim.so.$version" ] || fail "soname link"
[ -L "$lib/libapnora-mbim.so" ] || fail "development link"
for h in mbim/MbimDeviceManager.h mbim/MbimPhonebook.h mbim/MbimSTK.h platform/MobileBroadband.h; do
  [ -s "$scratch/root/usr/include/apnora-mbim/$h" ] || fail "include/apnora-mbim/$h is not installed"
done
readelf -d "$scratch/root/usr/bin/apnora" | grep NEEDED | grep -qE 'libmbim|libglib' && fail "apnora links libmbim or GLib"
cflags=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs apnora-mbim) || fail "pkg-config apnora-mbim"
[ -s "$(sed 's/^-I\(\S*\).*/\1/' <<<"$cflags")/mbim/MbimDeviceManager.h" ] || fail "pkg-config's include folder: $cflags"
# The tool that links the library, run from the package: it says how it is used.
usage=$(LD_LIBRARY_PATH="$lib" "$scratch/root/usr/bin/mbimphonebook" 2>&1) && fail "mbimphonebook without arguments succeeded"
grep -q "usage" <<<"$usage" || fail "mbimphonebook from the package: $usage"

grep -qx 'Exec=apnora' "$scratch/root/usr/share/applications/apnora.desktop" || fail "desktop entry"

# Every option and setting the program knows is in the man page, and it renders cleanly.
man=$(zcat "$scratch/root/usr/share/man/man1/apnora.1.gz")
for word in '/APN=' '/Username=' '/Pwd=' '/Auth=' 'password\-stdin' 'help' 'version' \
            APNORA_WINDOWS_VERSION APNORA_MM_BUS_ADDRESS APNORA_DEBUG APNORA_RUNTIME_DIR \
            APNORA_TIME_SCALE APNORA_DIALOG_MODULE 'apnora\-dialog.so' 'EXIT STATUS' 'MESSAGES'; do
  grep -qF -- "$word" <<<"$man" || fail "man page lacks $word"
done
if command -v groff >/dev/null; then
  warnings=$(groff -k -man -Tutf8 -ww -z <<<"$man" 2>&1)
  [ -z "$warnings" ] || fail "man page: $warnings"
fi
echo "package: $(basename "$deb") installs and runs; Depends: $depends"
