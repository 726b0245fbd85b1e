#!/usr/bin/env bash
# Builds the package, unpacks it and checks what a desktop needs to hand
# "vantrel-recorder:" links to the recorder.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/vantrel-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A package of its own: cpack's output goes to a folder of this run.
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/out/vantrel-recorder_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { cat "$work/cpack.log" >&2; fail "no .deb made"; }
echo "package: $(basename "$deb") $(stat -c %s "$deb") bytes"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/VantrelRecorder usr/bin/vantrel-see usr/bin/vantrel-editor-standin; do
  [ -x "$root/$f" ] || fail "$f missing or not a program"
done
entry="$root/usr/share/applications/vantrel-recorder.desktop"
icon="$root/usr/share/icons/hicolor/scalable/apps/vantrel-recorder.svg"
[ -f "$entry" ] || fail "desktop entry missing"
[ -f "$icon" ] || fail "icon missing"
grep -q '<svg' "$icon" || fail "icon is no SVG"
# The probe's text finder and the notice its licence asks for.
[ -s "$root/usr/share/vantrel-see/textdet.onnx" ] || fail "the text finder's network missing"
[ -s "$root/usr/share/doc/vantrel-see/NOTICE.textdet" ] || fail "the text finder's notice missing"
# Nothing but our files under /usr.
extra=$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/' -e '^./usr/share/applications/' \
  -e '^./usr/share/icons/hicolor/' -e '^./usr/share/vantrel-see/textdet.onnx$' \
  -e '^./usr/share/doc/vantrel-see/NOTICE.textdet$' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"

# The entry: the handler by its installed path, with the link as its argument.
grep -qx 'Exec=/usr/bin/VantrelRecorder %u' "$entry" || fail "Exec line: $(grep ^Exec "$entry")"
grep -qx 'MimeType=x-scheme-handler/vantrel-recorder;' "$entry" || fail "MimeType line"
grep -qx 'Icon=vantrel-recorder' "$entry" || fail "Icon line"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
fi

# Dependencies from Debian: Qt, FFmpeg, PulseAudio, XCB and the probe's libraries.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6network6 libavcodec59 libavformat59 libpulse0 libxcb1 \
           libtesseract5 libvips42 qt6-qpa-plugins; do
  echo "$depends" | grep -q "\b$lib\b" || fail "no dependency on $lib"
done

# The registration as the desktop sees it, with the unpacked tree as the only data folder.
if command -v update-desktop-database >/dev/null && command -v xdg-mime >/dev/null; then
  update-desktop-database "$root/usr/share/applications"
  grep -q '^x-scheme-handler/vantrel-recorder=vantrel-recorder.desktop;' \
    "$root/usr/share/applications/mimeinfo.cache" || fail "mimeinfo.cache"
  mkdir -p "$work/home" "$work/config"
  handler=$(env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_HOME="$work/home/data" XDG_DATA_DIRS="$root/usr/share" \
    xdg-mime query default x-scheme-handler/vantrel-recorder)
  [ "$handler" = vantrel-recorder.desktop ] || fail "xdg-mime answers '$handler'"
  echo "handler: $handler"
else
  echo "skipped: the link registration (no xdg-utils or desktop-file-utils)"
fi

# The packaged recorder runs: a self-test take from the unpacked tree.
out=$(QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_STATE_HOME="$work/state" \
  "$root/usr/bin/VantrelRecorder" --selftest "$work/take" --seconds 2 2>"$work/selftest.log") || {
  cat "$work/selftest.log" >&2; fail "self-test of the packaged program: $out"; }
echo "self-test: $out"
echo "package: all checks passed"
