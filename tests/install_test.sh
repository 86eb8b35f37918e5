#!/usr/bin/env bash
# What a sysop gets from the install and the package, checked on a built tree:
#   install_test.sh CHECK SOURCE_DIR BUILD_DIR
# CHECK is one of:
#   man-pages      each manual page formats without a warning
#   man-keys       zandrel.ctl(5) has an entry for every key of the README's tables
#   man-switches   zandrel(1) has an entry for every switch --help names
#   prefix         cmake --install into a fresh prefix holds every file named
#   deb            cpack -G DEB builds a package zandrel that lists them under /usr
#   libraries      the program needs no shared library but the C library and libseccomp
set -euo pipefail
shopt -s nullglob
check=$1 src=$2 build=$3
pages=("$src/docs/zandrel.1" "$src/docs/zandrel.ctl.5")
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# The files below the prefix, one a line.
installed_files() {
    echo bin/zandrel
    echo share/man/man1/zandrel.1
    echo share/man/man5/zandrel.ctl.5
    echo share/doc/zandrel/README.md
    echo share/doc/zandrel/internals.md
    local d f
    for d in "$src"/examples/*/; do
        for f in "$d"*; do
            echo "share/doc/zandrel/examples/$(basename "$d")/$(basename "$f")"
        done
    done
}

# The tags of a page's tagged paragraphs (the line after each .TP), as words.
tags() {
    awk 'tp { print; tp = 0; next } /^\.TP/ { tp = 1 }' "$1" |
        sed -e 's/^\.[A-Z][A-Z]* //' -e 's/\\f[BIRP]//g' -e 's/\\(en//g' -e 's/\\-/-/g' -e 's/"//g'
}

# Every key in the first column of a README table whose first heading is
# "key", as the words in backticks there ("`COM1` … `COM99`" gives both).
readme_keys() {
    awk -F'|' '
        /^\| *key *\|/ { table = 1; next }
        table && /^\|/ { print $2; next }
        { table = 0 }' "$src/README.md" |
        grep -o '`[^`]*`' | tr -d '`' | grep -v '^---$' | sort -u
}

# The switches of --help: the first words of its indented lines.
help_switches() {
    "$build/zandrel" --help | sed -n 's/^  \([-/?<][^ ]*\(, [-/?][^ ]*\)*\) .*/\1/p' |
        tr ',' '\n' | tr -d ' ' | sed 's/<.*//'
}

# Fails unless the list (a word a line, at least min of them: fewer means
# its source was misread) has each word among the tags of docs/FILE, the
# page called NAME, as grep finds it with MATCH (-w a whole word, -F the
# text as it stands).
page_has_each() {
    local list=$1 min=$2 what=$3 file=$4 name=$5 match=$6 page_tags word
    [ "$(wc -l <<<"$list")" -ge "$min" ] || fail "too few $what: $list"
    page_tags=$(tags "$src/docs/$file" 2>/dev/null || true)
    for word in $list; do
        grep -q "$match" -- "$word" <<<"$page_tags" || fail "$name has no entry for $word"
    done
}

case $check in
man-pages)
    for p in "${pages[@]}"; do
        [ -f "$p" ] || { fail "no page $p"; continue; }
        warnings=$(groff -man -ww -z "$p" 2>&1) || fail "groff failed on $p"
        [ -z "$warnings" ] || fail "$p: $warnings"
        # As man(1) shows it on an 80-column terminal, with its own checks.
        warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$p" 2>&1 >/dev/null) ||
            fail "man failed on $p"
        [ -z "$warnings" ] || fail "$p: $warnings"
    done
    ;;
man-keys)
    page_has_each "$(readme_keys)" 20 "keys read from README.md" zandrel.ctl.5 "zandrel.ctl(5)" -w
    ;;
man-switches)
    page_has_each "$(help_switches)" 8 "switches read from --help" zandrel.1 "zandrel(1)" -F
    ;;
prefix)
    prefix=$(mktemp -d /tmp/zandrel-install-XXXXXX)
    trap 'rm -rf "$prefix"' EXIT
    cmake --install "$build" --prefix "$prefix" >/dev/null
    while read -r f; do
        [ -f "$prefix/$f" ] || fail "not installed: $f"
    done < <(installed_files)
    for w in "$prefix"/share/doc/zandrel/examples/*/run*; do
        [ -x "$w" ] || fail "not executable: $w"
    done
    [ "$("$prefix/bin/zandrel" --version)" = "$("$build/zandrel" --version)" ] ||
        fail "the installed program is not the one built"
    # Every example of the tree, one a row of the README's BBS table, and no other.
    want=$(cd "$src/examples" && ls) got=$(ls "$prefix"/share/doc/zandrel/examples)
    [ "$(wc -l <<<"$want")" -ge 10 ] || fail "too few examples in the tree: $want"
    [ "$got" = "$want" ] || fail "examples installed: $got; in the tree: $want"
    ;;
deb)
    out=$(mktemp -d /tmp/zandrel-deb-XXXXXX)
    trap 'rm -rf "$out"' EXIT
    (cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 ||
        { cat "$out/cpack.log"; fail "cpack failed"; exit 1; }
    debs=("$out"/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "no single package: ${debs[*]}"; exit 1; }
    deb=${debs[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = zandrel ] || fail "package name $(dpkg-deb -f "$deb" Package)"
    depends=$(dpkg-deb -f "$deb" Depends)
    for d in lrzsz libseccomp2 libc6; do
        grep -qw "$d" <<<"$depends" || fail "no dependency on $d: $depends"
    done
    listing=$(dpkg-deb -c "$deb")
    while read -r f; do
        grep -q " \./usr/$f\$" <<<"$listing" || fail "not in the package: /usr/$f"
    done < <(installed_files)
    dpkg-deb -x "$deb" "$out/root"
    [ "$("$out/root/usr/bin/zandrel" --version)" = "$("$build/zandrel" --version)" ] ||
        fail "the packaged program is not the one built"
    ;;
libraries)
    # Every library a node maps costs it pages of its own and RSS besides;
    # the C++ runtime is linked in, and no maths library is needed. The
    # dynamic loader, mapped in every program anyway, may be named (the
    # unwinder linked in asks it for _dl_find_object).
    needed=$(readelf -d "$build/zandrel" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
        grep -v '^ld-linux' | sort | xargs)
    [ "$needed" = "libc.so.6 libseccomp.so.2" ] || fail "the program needs: $needed"
    ;;
*)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
exit $failed
