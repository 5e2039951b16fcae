#!/usr/bin/env bash
# Builds the .debs from a build tree (apnora, libapnora-mbim<soversion>, libapnora-mbim-dev),
# unpacks them into a scratch root (dpkg -x) and checks what a user gets: the program runs
# from there and says its version, finds its dialog module in the program's library folder
# (and links no window toolkit itself), the dependencies are the Debian packages of the
# libraries it links, and the man pages, desktop entry and icon are in their places; the MBIM
# library is in the multiarch folder with its soname, headers and pkg-config file, its shlibs,
# symbols and ldconfig trigger, and the phonebook tool built against it runs from there. Each
# package has its copyright file and changelog, stripped binaries, and lintian (when
# installed) finds no error and no warning that packaging/lintian-allowed does not explain.
set -euo pipefail
build=$1
version=$2
libdir=$3         # the multiarch library folder under /usr
soversion=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
fail() { echo "package: $*"; exit 1; }
libpkg=libapnora-mbim$soversion
declare -A debs
for pkg in apnora "$libpkg" libapnora-mbim-dev; do
  debs[$pkg]=$(ls "$scratch"/out/${pkg}_*.deb 2>/dev/null) || fail "no package $pkg"
  dpkg -x "${debs[$pkg]}" "$scratch/root"
done
deb=${debs[apnora]}
# What is installed finds its libraries through the system's paths, never a run path.
bash "$(dirname "$0")/../scripts/check-run-paths.sh" --none "$scratch/root" >/dev/null ||
  fail "$(bash "$(dirname "$0")/../scripts/check-run-paths.sh" --none "$scratch/root")"
out=$("$scratch/root/usr/bin/apnora" --version) || fail "apnora --version failed"
[ "$out" = "apnora $version" ] || fail "apnora --version said '$out'"

# The dialog's module is found from the program's own place and entered: without a display
# it is the module that says so.
module=$(ls "$scratch"/root/usr/lib/*/apnora/apnora-dialog.so 2>/dev/null) || fail "the dialog module is not installed"
# (Without a display and an option the run fails: it was meant for the command line.)
status=0
err=$(env -u APNORA_DIALOG_MODULE DISPLAY= WAYLAND_DISPLAY= "$scratch/root/usr/bin/apnora" 2>&1 >/dev/null) || status=$?
[ "$status" = 1 ] || fail "the dialog mode without a display ended with $status: $err"
[[ "$err" == "apnora: the dialog cannot be shown: no display"* ]] || fail "the dialog module was not loaded: $err"
# A packaged program run as root takes no test setting from its environment: a planted
# module is not loaded, the time-outs stay, and each such setting costs one line saying so.
planted="$scratch/planted"
printf '#include <fcntl.h>\n__attribute__((constructor)) static void planted(void) { creat("%s", 0600); }\n' \
  "$planted.ran" >"$planted.c"
cc -shared -fPIC -o "$planted.so" "$planted.c" || fail "cannot build the planted module"
out=$(APNORA_TIME_SCALE=0.01 "$scratch/root/usr/bin/apnora" --version 2>"$scratch/err") || fail "apnora --version failed"
[ "$out" = "apnora $version" ] || fail "apnora --version said '$out'"
[ "$(cat "$scratch/err")" = "apnora: APNORA_TIME_SCALE is ignored: it is a setting for the test suite, which this build does not take" ] ||
  fail "a packaged run with APNORA_TIME_SCALE said: $(cat "$scratch/err")"
err=$(APNORA_DIALOG_MODULE="$planted.so" DISPLAY= WAYLAND_DISPLAY= "$scratch/root/usr/bin/apnora" 2>&1 >/dev/null) || true
[ ! -e "$planted.ran" ] || fail "a packaged run loaded the module APNORA_DIALOG_MODULE named"
[ "$(head -1 <<<"$err")" = "apnora: APNORA_DIALOG_MODULE is ignored: it is a setting for the test suite, which this build does not take" ] ||
  fail "a packaged run with APNORA_DIALOG_MODULE said: $err"
[[ "$(sed -n 2p <<<"$err")" == "apnora: the dialog cannot be shown: no display"* ]] ||
  fail "the packaged program did not load its own module: $err"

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
debversion=$(dpkg-deb -f "$deb" Version)
[[ "$debversion" == "$version-"* ]] || fail "package version $debversion"
grep -q "\b$libpkg (= $debversion)" <<<"$depends" || fail "apnora does not depend on $libpkg at its version: $depends"
[ "$(dpkg-deb -f "${debs[libapnora-mbim-dev]}" Depends)" = "$libpkg (= $debversion)" ] || fail "libapnora-mbim-dev's Depends"

# What Debian policy asks of every package: the copyright file (machine-readable), the
# changelog of this very version gzipped without a time stamp, a long description; binaries
# stripped.
for pkg in "${!debs[@]}"; do
  doc="$scratch/root/usr/share/doc/$pkg"
  head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$pkg: no machine-readable copyright file"
  entry=$(zcat "$doc/changelog.Debian.gz" | head -1)
  [[ "$entry" == "apnora ($debversion) "* ]] || fail "$pkg: the changelog's newest entry is '$entry', the package is $debversion"
  [ "$(dpkg-deb -f "${debs[$pkg]}" Description | wc -l)" -gt 2 ] || fail "$pkg: no long description"
done
unstripped=$(find "$scratch/root" -type f -exec file {} + | grep 'ELF' | grep 'not stripped' || true)
[ -z "$unstripped" ] || fail "not stripped: $unstripped"

for f in usr/share/man/man1/apnora.1.gz usr/share/man/man1/mbimphonebook.1.gz usr/share/applications/apnora.desktop \
         usr/share/icons/hicolor/scalable/apps/apnora.svg usr/include/apnora/device/OSAdapt.h \
         usr/share/bash-completion/completions/apnora usr/share/doc/apnora/apnora-output.schema.json; do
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
# The library package tells programs built against it what to depend on, and has ldconfig run.
control="$scratch/control"
dpkg-deb -e "${debs[$libpkg]}" "$control"
grep -qx "libapnora-mbim $soversion $libpkg (>= $debversion)" "$control/shlibs" || fail "shlibs: $(cat "$control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "no ldconfig trigger"
# Every global the library defines, as name@version; the version node's own symbol is itself.
exported=$(readelf --dyn-syms -W "$lib/libapnora-mbim.so.$version" |
  awk '$5 == "GLOBAL" && $7 != "UND" { if (!sub("@@", "@", $8)) $8 = $8 "@" $8; print $8 }' | sort)
listed=$(awk '/^ / { print $1 }' "$control/symbols" | sort)
[ "$exported" = "$listed" ] || fail "the symbols file lists $(echo $listed), the library exports $(echo $exported)"
# The tool that links the library, run from the package: it says how it is used.
usage=$(LD_LIBRARY_PATH="$lib" "$scratch/root/usr/bin/mbimphonebook" 2>&1) && fail "mbimphonebook without arguments succeeded"
grep -q "usage" <<<"$usage" || fail "mbimphonebook from the package: $usage"

grep -qx 'Exec=apnora' "$scratch/root/usr/share/applications/apnora.desktop" || fail "desktop entry"

# Every option and setting the program knows is in the man page, and it renders cleanly.
man=$(zcat "$scratch/root/usr/share/man/man1/apnora.1.gz")
for word in '/APN=' '/Username=' '/Pwd=' '/Auth=' 'password\-stdin' 'help' 'version' \
            '\-\-show' '\-\-list' '\-\-device' '\-\-json' '\-\-dry\-run' 'JSON OUTPUT' \
            APNORA_WINDOWS_VERSION APNORA_MM_BUS_ADDRESS APNORA_DEBUG APNORA_RUNTIME_DIR \
            APNORA_TIME_SCALE APNORA_DIALOG_MODULE 'apnora\-dialog.so' 'EXIT STATUS' 'MESSAGES'; do
  grep -qF -- "$word" <<<"$man" || fail "man page lacks $word"
done
if command -v groff >/dev/null; then
  warnings=$(groff -k -man -Tutf8 -ww -z <<<"$man" 2>&1)
  [ -z "$warnings" ] || fail "man page: $warnings"
fi
if command -v lintian >/dev/null; then
  # Lines "E: package: tag ..." and "W: ..."; an error always fails, a warning unless its tag
  # is in the allow-list.
  tags=$(lintian --fail-on none "${debs[@]}" 2>/dev/null)
  bad=$(awk 'NR == FNR { if ($0 !~ /^#/) allowed[$1]; next }
             $1 == "E:" || ($1 == "W:" && !($3 in allowed))' "$(dirname "$0")/lintian-allowed" - <<<"$tags")
  [ -z "$bad" ] || fail "lintian: $bad"
fi
echo "package: $(cd "$scratch/out" && ls ./*.deb | xargs -n1 basename | tr '\n' ' ')install and run; Depends: $depends"
