#!/bin/bash
# Makes the private Wine prefix ($WINEPREFIX) that the plug-in tests and the
# screenshots run in, once: a fresh 64-bit prefix with two settings. When the
# 32-bit Wine (wine32) is installed, the prefix also holds the 32-bit system
# that the i686 programs run in; a prefix made before wine32 was installed is
# made again.
# - Windows are not handed to a window manager (there is none on Xvfb);
#   otherwise Wine waits up to two seconds for each hidden window.
# - The dialog fonts ("MS Shell Dlg", "MS UI Gothic") are replaced by Noto
#   Sans CJK JP, so that Japanese texts render when the font is installed.
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"

SETTINGS=2  # bump when the settings below change
[ -x /usr/lib/wine/wine ] && SETTINGS+=" with wine32"
STAMP="$WINEPREFIX/.tarnwick-prefix"
[ "$(cat "$STAMP" 2>/dev/null)" = "$SETTINGS" ] && exit 0

echo "wine prefix: preparing $WINEPREFIX (the first time takes a while)"
[ -f "$STAMP" ] && rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
xvfb-run -a wine wineboot -i >/dev/null 2>&1 || true
wineserver -w

reg() { wine reg add "$@" /f >/dev/null; }
reg 'HKCU\Software\Wine\X11 Driver' /v Managed /d N
for face in "MS Shell Dlg" "MS Shell Dlg 2" "MS UI Gothic"; do
  reg 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "Noto Sans CJK JP"
  reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" /d "Noto Sans CJK JP"
done
wineserver -w
echo "$SETTINGS" > "$STAMP"
