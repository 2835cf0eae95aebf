# Sourced by the installation tests: check_installation PREFIX SOURCE VERSION WORK
# Runs the programs installed below PREFIX with nothing from the build or the
# environment to help them: a fresh installation root made by the installed
# dbadm-mkorv, dbadm -x in it (the document and trace the end-to-end tests expect,
# the conversion library loaded from PREFIX/shlib), the version report, and an
# orvcrypt round trip.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a program with only what a user's shell would have: no LD_LIBRARY_PATH,
# no ORV_SHLIB, nothing pointing into the build.
clean_env() {
  env -i PATH=/usr/bin:/bin HOME="$work" USER="${USER:-$(id -un)}" ${ORV_USER:+ORV_USER=$ORV_USER} "$@"
}

check_installation() {
  local prefix=$1 source=$2 version=$3 work=$4
  local root=$work/orv run=$work/run status
  mkdir -p "$run"

  clean_env "$prefix/bin/dbadm-mkorv" "$root" || fail "dbadm-mkorv $root failed"
  [ -d "$root/lib/defaults" ] && [ -d "$root/log" ] && [ -e "$root/lib/tabledef6.2" ] ||
    fail "dbadm-mkorv made an incomplete root: $(cd "$root" && find . | sort | tr '\n' ' ')"
  [ "$(stat -c %a "$root/lib/crypt/keys")" = 600 ] || fail "key file is not mode 0600"
  local keys
  keys=$(cat "$root/lib/crypt/keys")
  clean_env "$prefix/bin/dbadm-mkorv" "$root" || fail "dbadm-mkorv on an existing root failed"
  [ "$(cat "$root/lib/crypt/keys")" = "$keys" ] || fail "dbadm-mkorv replaced the key file"

  # Create mode, from another directory: the same document and trace as from the build.
  (cd "$run" && clean_env ORV="$root" "$prefix/bin/dbadm" -x doc.xml >trace.out 2>trace.err)
  status=$?
  [ $status -eq 0 ] || fail "dbadm -x exited with $status: $(cat "$run/trace.out" "$run/trace.err")"
  cmp -s "$run/doc.xml" "$source/tests/e2e/golden/create.xml" ||
    fail "dbadm -x wrote another document: $(diff "$source/tests/e2e/golden/create.xml" "$run/doc.xml")"
  cmp -s "$run/trace.out" "$source/tests/e2e/golden/create_trace.txt" ||
    fail "dbadm -x printed another trace: $(diff "$source/tests/e2e/golden/create_trace.txt" "$run/trace.out")"
  [ ! -s "$run/trace.err" ] || fail "dbadm -x wrote to standard error: $(cat "$run/trace.err")"

  # The conversion library came from the installation's own shlib directory.
  (cd "$run" && clean_env ORV="$root" DEBUG_LEVEL=2000 "$prefix/bin/dbadm" -x traced.xml >/dev/null 2>load.trace) ||
    fail "dbadm -x with the load trace failed"
  grep -qxF "SearchAndLoad($prefix/shlib/libKelConvert.so) OK (return: 0)" "$run/load.trace" ||
    fail "libKelConvert.so not loaded from $prefix/shlib: $(grep SearchAndLoad "$run/load.trace")"

  local report
  report=$(clean_env "$prefix/bin/dbadm" -V 2>&1 >/dev/null) || fail "dbadm -V failed"
  grep -qxF "Product ver.: $version" <<<"$report" || fail "version report without 'Product ver.: $version': $report"

  # orvcrypt: encrypt, then decrypt, with the keys of the new root.
  local password='Pa$$ word "with" quotes \ and ü' value clear
  value=$(printf '%s\n' "$password" | clean_env ORV="$root" "$prefix/bin/orvcrypt" 2>"$run/crypt.err") ||
    fail "orvcrypt failed: $(cat "$run/crypt.err")"
  [[ $value =~ ^\$1A\$[0-9A-F]+$ ]] || fail "orvcrypt printed '$value', not an encrypted value"
  clear=$(printf '%s\n' "$value" | clean_env ORV="$root" "$prefix/bin/orvcrypt" -d 2>"$run/crypt.err") ||
    fail "orvcrypt -d failed: $(cat "$run/crypt.err")"
  [ "$clear" = "$password" ] || fail "orvcrypt -d gave back another password"
}
