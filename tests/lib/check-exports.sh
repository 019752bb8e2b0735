#!/bin/sh
# The shared library exports only what the installed headers declare: every
# defined dynamic symbol must belong to a name that one of the headers
# declares (a function, or a class with its members, vtable and typeinfo).
# And every function and class those headers declare is marked QOR_API, so
# that none of them is missing from the library.
# Instantiations of the standard library's templates, which the compiler
# gives default visibility, are not qor's and are let through, as is the
# typeinfo of function types that the undefined-behaviour sanitizer emits.
#   check-exports.sh NM LIBRARY HEADER...
set -eu
nm=$1 library=$2
shift 2
[ -f "$library" ] || { echo "no library $library"; exit 1; }
names=$(mktemp)
symbols=$(mktemp)
trap 'rm -f "$names" "$symbols"' EXIT
cat "$@" | sed 's://.*$::' | grep -o '[A-Za-z_][A-Za-z0-9_]*' | sort -u >"$names"
"$nm" -D --defined-only -C "$library" | sed 's/^[0-9a-fA-F]* [A-Za-z] //' >"$symbols"
[ -s "$symbols" ] || { echo "no dynamic symbols in $library"; exit 1; }
bad=0
if grep -HnE '^[A-Za-z_][A-Za-z0-9_:<>, ]*[ *&]+[A-Za-z_][A-Za-z0-9_]*\(' "$@" |
    grep -vE '^[^:]*:[0-9]+:(QOR_API|inline|typedef|static|template|return) '; then
    echo "declared without QOR_API (not exported): the lines above"
    bad=1
fi
# Classes too (their vtables and typeinfo), but for templates.
if awk '/^class [A-Za-z_]+ *[:{]/ && prev !~ /^template/ { print FILENAME ": " $0; found = 1 }
        { prev = $0 } END { exit !found }' "$@"; then
    echo "class without QOR_API (not exported): the lines above"
    bad=1
fi
while IFS= read -r symbol; do
    case $symbol in
    "typeinfo for "*" ("* | "typeinfo name for "*" ("*) continue ;;
    esac
    name=$(printf '%s\n' "$symbol" | sed -e 's/^[A-Za-z_][A-Za-z0-9_ *&]* \(std::\|__gnu_cxx::\)/\1/' -e 's/^\(vtable\|typeinfo\|typeinfo name\|VTT\|construction vtable\) for //' \
        -e 's/^\(non-\)\{0,1\}virtual thunk to //' -e 's/[(<].*$//' -e 's/::.*$//' -e 's/@.*$//')
    case $name in
    std | __gnu_cxx | _init | _fini | _edata | _end | __bss_start) continue ;;
    esac
    if ! grep -qx "$name" "$names"; then
        echo "exported but not public: $symbol"
        bad=1
    fi
done <"$symbols"
[ $bad -eq 0 ] && echo "$(wc -l <"$symbols") exported symbols, all public"
exit $bad
