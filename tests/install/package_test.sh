#!/usr/bin/env bash
# package_test.sh BUILD SOURCE VERSION EXPECTED_FILES PACKAGE_PREFIX
# Builds the Debian package from the build tree (into BUILD/package), and checks its
# version, its dependencies (expat and nettle; no libpq or PostgreSQL), its contents
# (exactly the expected files below the package prefix), that its manual pages render
# without warnings and list every exit status, and that the packaged programs work.
set -uo pipefail
build=$1 source=$2 version=$3 expected=$4 package_prefix=$5
. "$(dirname "$0")/check_installation.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/dbadm-package.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

deb=$build/package/dbadm_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$tmp/cpack.log")"
[ -f "$deb" ] || fail "no package $deb: $(cat "$tmp/cpack.log")"
! grep -i warning "$tmp/cpack.log" || fail "cpack warned"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dbadm ] || fail "package name '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "package version '$(field Version)', project version $version"
depends=$(field Depends)
for dep in libexpat1 libnettle8 libc6; do
  grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
! grep -qiE "libpq|postgres" <<<"$depends" || fail "Depends names libpq or PostgreSQL: $depends"

# Contents: exactly the expected files, below the package prefix, owned by root;
# programs executable, everything else not.
dpkg-deb -c "$deb" >"$tmp/contents" || fail "dpkg-deb -c failed"
awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' "$tmp/contents" | sort >"$tmp/files"
sed "s|^|${package_prefix#/}/|" "$expected" | sort >"$tmp/expected"
diff -u "$tmp/expected" "$tmp/files" || fail "the package holds other files than expected"
while read -r mode owner _ _ _ path; do
  [ "$owner" = root/root ] || fail "$path is owned by $owner"
  case $path in
  */bin/*) want=-rwxr-xr-x ;;
  *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
done < <(grep -v '^d' "$tmp/contents")

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
installed=$tmp/root$package_prefix

# Manual pages: every usual section, no formatter warning, and the exit statuses
# of the program's own table (the values of its enum).
check_page() {
  local page=$1 header=$2 text values listed
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings -l "$installed/share/man/man1/$page.1.gz" 2>&1) ||
    fail "man -l $page.1.gz failed: $text"
  ! grep -i warning <<<"$text" || fail "$page(1) renders with warnings"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "$page(1) has no $section section"
  done
  ! grep -q '@[A-Za-z_]*@' <<<"$text" || fail "$page(1) has a placeholder left"
  values=$(grep -oE '= *[0-9]+,' "$header" | tr -dc '0-9\n' | sort -n | tr '\n' ' ')
  listed=$(sed -n '/^EXIT STATUS$/,/^ENVIRONMENT$/p' <<<"$text" | grep -oE '^ {7}[0-9]+( |$)' | tr -d ' ' |
    sort -n | tr '\n' ' ')
  [ -n "$values" ] && [ "$listed" = "$values" ] ||
    fail "$page(1) lists the exit statuses '$listed', the program has '$values'"
}
check_page dbadm "$source/lib/adm_param/adm_exit.h"
check_page orvcrypt "$source/lib/crypt/orvcrypt_exit.h"

check_installation "$installed" "$source" "$version" "$tmp/work"
echo "package $deb: OK"
