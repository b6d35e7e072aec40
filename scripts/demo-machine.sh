#!/usr/bin/env bash
# Lays out what the demo machine lacks: the server program in
# C:\WINDOWS\system (always replaced: it is this build's program), its
# configuration (127.0.0.1, port 8080 unless given, the demo document root, a
# new demo journal password), a small demo site and the journal's demo images.
# What is there already is the owner's and stays as it is; the one exception
# is the port line of the configuration, set when PORT is given.
# Usage: scripts/demo-machine.sh MACHINE_FOLDER SERVER_BINARY [PORT]
# The Debian package lays out its machine with this script too, and sets:
#   VOSTREL_SERVER_LINK=1       the server program becomes a link to SERVER_BINARY
#                               (the installed one), not a copy
#   VOSTREL_DEMO_IMAGES=FOLDER  the demo images are copied from there (made
#                               when the package was built), not drawn anew
set -euo pipefail
machine=$1
server=$2
port=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

system="$machine/c/WINDOWS/system"
docroot="$machine/c/Program Files/Vostrel Web Server"
mkdir -p "$system" "$machine/c/WINDOWS/system32" "$docroot/images"

# The path of NAME in FOLDER, matched without regard to case as the server
# matches it, or NAME's own path when there is none yet.
entry() {
  local found
  found=$(find "$1" -maxdepth 1 -mindepth 1 -iname "$2" -print -quit)
  echo "${found:-$1/$2}"
}

# Replace the program by rename, so a copy never lands in a running file.
if [[ ${VOSTREL_SERVER_LINK:-} == 1 ]]; then
  ln -sfn "$server" "$system/.vostreld.exe.new"
else
  cp "$server" "$system/.vostreld.exe.new"
fi
mv -fT "$system/.vostreld.exe.new" "$(entry "$system" vostreld.exe)"

# A Windows text file: CR LF line ends; the document root ends in a backslash.
# It holds the journal password: readable by its owner only.
config=$(entry "$system" VostrelWeb.SET)
if [[ ! -e $config ]]; then
  password="demo-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  new=$(mktemp "$system/.VostrelWeb.SET.XXXXXX")  # mode 600
  printf '127.0.0.1\r\n%s\r\nC:\\Program Files\\Vostrel Web Server\\\r\n%s\r\n' \
    "${port:-8080}" "$password" >"$new"
  mv -f "$new" "$config"
  echo "Made $config (port ${port:-8080}, a new journal password)."
else
  if (($(stat -L -c %a "$config" | sed 's/^/8#/') & 8#077)); then
    chmod go-rwx "$config"
    echo "$config holds the journal password: made it readable by its owner only."
  fi
  if [[ -n $port ]]; then
    # Only the port line changes; every other byte of the file stays.
    if (($(wc -l <"$config") < 1)); then
      echo "$config has no port line (line 2): correct it, or remove it to have it made anew." >&2
      exit 1
    fi
    first=$(head -n 1 "$config")
    old=$(sed -n 2p "$config")
    if [[ ${old%$'\r'} != "$port" ]]; then
      eol=$'\n'
      [[ $first == *$'\r' ]] && eol=$'\r\n'
      new=$(mktemp "$system/.VostrelWeb.SET.XXXXXX")
      { head -n 1 "$config"; printf '%s%s' "$port" "$eol"; tail -n +3 "$config"; } >"$new"
      mv -f "$new" "$config"
      echo "Set the port in $config to $port."
    fi
  fi
fi

# The site is the owner's once laid out: each page only when it is missing.
page=$(entry "$docroot" index.htm)
[[ -e $page ]] || cat >"$page" <<'HTML'
<HTML>
<HEAD><TITLE>Vostrel Web Server</TITLE></HEAD>
<BODY BGCOLOR="#F4F1EA" TEXT="#2B2B2B" LINK="#1F5F8B" VLINK="#5B3F8B">
<H1>Vostrel Web Server</H1>
<P>This small site is served by <B>vostreld</B>, running as the service
"vostrelserver" on an emulated Windows machine.</P>
<UL>
<LI><A HREF="/about.htm">About this server</A></LI>
<LI><A HREF="/JOURNAL_SHOW1">The journal</A> (pages 1 to 9)</LI>
<LI><A HREF="/JOURNAL_ADMIN">Edit the journal</A> (needs the journal password)</LI>
</UL>
<P><IMG SRC="/images/VBlogHeader.PNG" ALT="" WIDTH="760" HEIGHT="90"></P>
<HR><SMALL>Every connection is written to C:\WINDOWS\system\VostrelWeb.log.</SMALL>
</BODY>
</HTML>
HTML

page=$(entry "$docroot" about.htm)
[[ -e $page ]] || cat >"$page" <<'HTML'
<HTML>
<HEAD><TITLE>About Vostrel Web Server</TITLE></HEAD>
<BODY BGCOLOR="#F4F1EA" TEXT="#2B2B2B" LINK="#1F5F8B">
<H1>About</H1>
<P>One listener thread accepts the connections, one at a time, and hands each
to one of ten worker slots. A worker reads the request once, builds the whole
response in memory, sends it and closes the connection.</P>
<P>Plain GET and HEAD requests are answered with files of the document root,
C:\Program Files\Vostrel Web Server\. Paths with a percent sign or with more
than one dot are refused.</P>
<P><A HREF="/">Back</A></P>
</BODY>
</HTML>
HTML

if [[ -n ${VOSTREL_DEMO_IMAGES:-} ]]; then
  for picture in "$VOSTREL_DEMO_IMAGES"/*; do
    [[ -f $picture ]] || continue
    target=$(entry "$docroot/images" "$(basename "$picture")")
    [[ -e $target ]] || cp "$picture" "$target"
  done
elif [[ -f "$here/make-demo-images.py" ]] && command -v python3 >/dev/null; then
  python3 "$here/make-demo-images.py" "$docroot/images" >/dev/null
fi
