#!/usr/bin/env bash
# Gives a Wine prefix Wine's own fonts (MS Sans Serif, Marlett, Tahoma ...):
#   wine-prefix-fonts.sh PREFIX
# Debian's fonts-wine puts them in /usr/share/wine/fonts while Debian's Wine
# looks in /usr/share/fonts; without them "MS Sans Serif" falls to a wider
# face that cuts the ends off captions sized for the real one, and the
# caption buttons lose their glyphs. A prefix's own Fonts folder is always
# searched. Run once the prefix exists.
set -euo pipefail
prefix="$1"
source_dir=/usr/share/wine/fonts
fonts="$prefix/drive_c/windows/Fonts"
[[ -d "$source_dir" && -d "$fonts" ]] || exit 0
[[ -f "$fonts/sserife.fon" ]] && exit 0
cp "$source_dir"/*.fon "$source_dir"/*.ttf "$fonts"/ 2>/dev/null || true
