#!/usr/bin/env bash
# install_test.sh BUILD SOURCE VERSION EXPECTED_FILES
# cmake --install into a temporary prefix lays out exactly the expected files (no
# stand-in, test, benchmark or fuzz program), and the installed programs work there,
# and again after the whole tree has been moved elsewhere.
set -uo pipefail
build=$1 source=$2 version=$3 expected=$4
. "$(dirname "$0")/check_installation.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/dbadm-install.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$tmp/install.log")"

sort "$expected" >"$tmp/expected"
sed "s|^$prefix/||" "$build/install_manifest.txt" | sort >"$tmp/manifest"
diff -u "$tmp/expected" "$tmp/manifest" || fail "the install manifest is not the expected file list"
(cd "$prefix" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sort) >"$tmp/tree"
diff -u "$tmp/expected" "$tmp/tree" || fail "the installed tree is not the expected file list"

check_installation "$prefix" "$source" "$version" "$tmp/work1"

# Found from PATH, the manual pages are where man looks beside a bin directory.
page=$(env -i PATH="$prefix/bin:/usr/bin:/bin" man -w dbadm 2>&1) || fail "man -w dbadm: $page"
[ "$page" = "$prefix/share/man/man1/dbadm.1.gz" ] || fail "man -w dbadm found '$page'"

# Nothing in the programs names the place they were installed to.
mv "$prefix" "$tmp/moved" || fail "cannot move the installation"
check_installation "$tmp/moved" "$source" "$version" "$tmp/work2"
echo "installation in $prefix and after a move: OK"
