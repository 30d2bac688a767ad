#!/bin/sh
# The public header in every language standard with every compiler an application may use: no
# warning under -Wall -Wextra -pedantic and the stricter flags users turn on (-Wconversion,
# -Wold-style-cast and GCC's -Wuseless-cast in C++, clang's -Wdocumentation), alone and before or
# after <windows.h>, with STRICT and with NO_STRICT; its layout checks fail the compilation when
# they do not hold. The C++ layer the same way in C++17 and C++20, where an owner or an optional
# dropped unread draws a warning on the very line. Prints one line per compiler and standard.
# Every row for both architectures, x86 and x64.
# usage: check.sh <source folder> <work folder>
set -e
SOURCE="$1"
WORK="$2"
PROBE="$SOURCE/tests/header/probe.c"
LAYER_PROBE="$SOURCE/tests/header/probe_layer.cpp"
rm -rf "$WORK"
mkdir -p "$WORK/jobs"

# find_tool <Debian package> <name...>: the first of the names that is installed.
find_tool() {
    package="$1"
    shift
    for name in "$@"; do
        command -v "$name" && return
    done
    echo "check.sh: none of $* is installed (Debian package $package)" >&2
    exit 1
}
CLANG=$(find_tool clang clang clang-14)
CLANG_CL=$(find_tool clang-tools-14 clang-cl clang-cl-14)
I686_GCC=$(find_tool g++-mingw-w64-i686-posix i686-w64-mingw32-gcc-posix)
I686_GXX=$(find_tool g++-mingw-w64-i686-posix i686-w64-mingw32-g++-posix)
X86_64_GCC=$(find_tool g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-gcc-posix)
X86_64_GXX=$(find_tool g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix)

# The targets, with what clang needs for each. clang with a MinGW target finds MinGW's C headers
# in the sysroot, but not the C++ library of MinGW's GCC, whose folder it does not recognise as a
# version; take that from GCC.
I686_MINGW="--target=i686-w64-mingw32 --sysroot=/usr/i686-w64-mingw32"
I686_MSVC="--target=i686-pc-windows-msvc"
X86_64_MINGW="--target=x86_64-w64-mingw32 --sysroot=/usr/x86_64-w64-mingw32"
X86_64_MSVC="--target=x86_64-pc-windows-msvc"
libstdcxx_of() {
    echo | "$1" -xc++ -E -v - 2>&1 | sed -n '/<...> search starts/,/End of search/p' |
        grep '/c++' | sed 's/^ */-isystem /' | tr '\n' ' '
}
I686_MINGW_LIBSTDCXX=$(libstdcxx_of "$I686_GXX")
X86_64_MINGW_LIBSTDCXX=$(libstdcxx_of "$X86_64_GXX")

# With the MSVC target, Wine's headers stand in for the Windows SDK. Two of their faults are
# worked around: in C++ their x86 and x64 helpers take names that clang reserves as MSVC
# builtins, and without STRICT they use a callback type that they define only with it.
WINE_INCLUDE=/usr/include/wine/wine
[ -f "$WINE_INCLUDE/windows/windows.h" ] || {
    echo "check.sh: Wine's headers are missing (Debian package libwine-dev)" >&2
    exit 1
}
MSVC_SDK="-isystem $WINE_INCLUDE/msvcrt -isystem $WINE_INCLUDE/windows"
MSVC_CXX_FIXES=""
for helper in InterlockedAnd64 InterlockedCompareExchange128 InterlockedCompareExchangePointer \
        InterlockedDecrement64 InterlockedExchangeAdd64 InterlockedExchangePointer \
        InterlockedIncrement64 InterlockedOr64 InterlockedXor64; do
    MSVC_CXX_FIXES="$MSVC_CXX_FIXES -D_$helper=Wine$helper"
done
MSVC_NO_STRICT_FIX="-DLOCALE_ENUMPROCEX=FARPROC"

# The warnings of each compiler and language: every warning users commonly turn on, and the
# flags that make a compilation check only.
WARNINGS="-Wall -Wextra -pedantic -Wconversion -fsyntax-only"
GCC_C="$WARNINGS"
GCC_CXX="$WARNINGS -Wold-style-cast -Wuseless-cast"
CLANG_C="$WARNINGS -Wdocumentation"
CLANG_CXX="$CLANG_C -Wold-style-cast"
CLANG_CL_C="/W4 /clang:-pedantic -Wconversion -Wdocumentation /Zs"
CLANG_CL_CXX="$CLANG_CL_C -Wold-style-cast"
VARIANTS="alone first-strict first-nostrict after-strict after-nostrict false-assert"
jobs=0

# job <row> <variant> <command...>: one compilation, run later in parallel.
job() {
    row="$1"
    variant="$2"
    shift 2
    jobs=$((jobs + 1))
    name="$WORK/jobs/$jobs"
    printf '%s\n' "$row" >"$name.row"
    printf '%s\n' "$variant" >"$name.variant"
    printf '"%s" ' "$@" >"$name.sh"
    printf '>"%s.out" 2>&1; echo $? >"%s.rc"\n' "$name" "$name" >>"$name.sh"
}

variant_flags() {
    case "$1" in
    alone) ;;
    first-strict) echo "-DKOR_PROBE_WINDOWS_FIRST -DSTRICT" ;;
    first-nostrict) echo "-DKOR_PROBE_WINDOWS_FIRST -DNO_STRICT" ;;
    after-strict) echo "-DKOR_PROBE_WINDOWS_AFTER -DSTRICT" ;;
    after-nostrict) echo "-DKOR_PROBE_WINDOWS_AFTER -DNO_STRICT" ;;
    false-assert) echo "-DKOR_PROBE_FALSE_ASSERT" ;;
    dropped-owners) echo "-DKOR_PROBE_DROPPED_OWNERS" ;;
    esac
}

# rows <row name> <language> <standards> <compiler and flags...>: one compilation of each
# variant in each standard. The language is C or C++ for the public header, or layer for the C++
# layer, which has no layout check of its own but the owners that must not be dropped.
rows() {
    compiler="$1"
    language="$2"
    standards="$3"
    shift 3
    probe="$PROBE"
    variants="$VARIANTS"
    if [ "$language" = layer ]; then
        probe="$LAYER_PROBE"
        variants="$(echo "$VARIANTS" | sed 's/ false-assert//') dropped-owners"
    fi
    for standard in $standards; do
        for variant in $variants; do
            flags=$(variant_flags "$variant")
            sdk=""
            case "$compiler $variant" in
            *alone | *false-assert) ;;
            *"clang msvc"* | *clang-cl*)
                sdk="$MSVC_SDK"
                [ "$language" != C ] && sdk="$sdk $MSVC_CXX_FIXES"
                case "$variant" in *nostrict) sdk="$sdk $MSVC_NO_STRICT_FIX" ;; esac
                ;;
            esac
            case "$compiler" in
            *clang-cl*)
                # shellcheck disable=SC2086
                job "$compiler $standard" "$variant" "$@" /std:"$standard" $flags \
                    $(echo "$sdk" | sed 's/-isystem /-imsvc /g') -I"$SOURCE/include" -- "$probe"
                ;;
            *)
                # shellcheck disable=SC2086
                job "$compiler $standard" "$variant" "$@" -std="$standard" $flags $sdk \
                    -I"$SOURCE/include" "$probe"
                ;;
            esac
        done
    done
}

C_STANDARDS="c89 c99 c11 c17"
CXX_STANDARDS="c++98 c++03 c++11 c++17 c++20"
LAYER_STANDARDS="c++17 c++20"
# The matrix, one row each, for each architecture: the C++ layer needs a C++ standard library,
# which only the MinGW compilers have here.
# arch_rows <architecture> <MinGW gcc> <MinGW g++> <clang's MinGW target> <its MSVC target>
#     <MinGW g++'s C++ library for clang>
arch_rows() {
    a="$1"
    # shellcheck disable=SC2086
    {
        #    row name             language standards           compiler, target, warnings, language
        rows "$a mingw gcc"       C        "$C_STANDARDS"      "$2" $GCC_C -x c
        rows "$a mingw g++"       C++      "$CXX_STANDARDS"    "$3" $GCC_CXX -x c++
        rows "$a clang mingw"     C        "$C_STANDARDS"      "$CLANG" $4 $CLANG_C -x c
        rows "$a clang mingw"     C++      "$CXX_STANDARDS"    "$CLANG" $4 $CLANG_CXX -x c++
        rows "$a clang msvc"      C        "$C_STANDARDS"      "$CLANG" $5 $CLANG_C -x c
        rows "$a clang msvc"      C++      "$CXX_STANDARDS"    "$CLANG" $5 $CLANG_CXX -x c++
        rows "$a clang-cl"        C        "c11 c17"           "$CLANG_CL" $5 $CLANG_CL_C /TC
        rows "$a clang-cl"        C++      "c++14 c++17 c++20" "$CLANG_CL" $5 $CLANG_CL_CXX /TP
        rows "$a layer, mingw g++" layer   "$LAYER_STANDARDS"  "$3" $GCC_CXX -x c++
        rows "$a layer, clang mingw" layer "$LAYER_STANDARDS"  "$CLANG" $4 $6 $CLANG_CXX -x c++
    }
}
arch_rows x86 "$I686_GCC" "$I686_GXX" "$I686_MINGW" "$I686_MSVC" "$I686_MINGW_LIBSTDCXX"
arch_rows x64 "$X86_64_GCC" "$X86_64_GXX" "$X86_64_MINGW" "$X86_64_MSVC" "$X86_64_MINGW_LIBSTDCXX"

parallel=$(nproc)
[ "$parallel" -gt 8 ] && parallel=8
ls "$WORK"/jobs/*.sh | xargs -P "$parallel" -n 1 sh

# A compilation passes with no output at all; the false layout check passes when it stops the
# compilation by its name; the dropped owners pass when the compiler warns of [[nodiscard]] on
# every line of the probe marked "// dropped" and on no other.
DROPPED_LINES=$(grep -n '// dropped$' "$LAYER_PROBE" | cut -d: -f1 | tr '\n' ' ')
status=0
report="$WORK/report"
: >"$report"
n=1
while [ $n -le $jobs ]; do
    name="$WORK/jobs/$n"
    variant=$(cat "$name.variant")
    rc=$(cat "$name.rc")
    if [ "$variant" = false-assert ]; then
        if [ "$rc" != 0 ] && grep -q probe_wrong_size "$name.out"; then verdict=ok; else verdict=FAIL; fi
    elif [ "$variant" = dropped-owners ]; then
        warned=$(sed -n 's/.*probe_layer\.cpp:\([0-9]*\):[0-9]*: warning: .*nodiscard.*/\1/p' \
            "$name.out" | sort -nu | tr '\n' ' ')
        if [ "$rc" = 0 ] && [ -n "$DROPPED_LINES" ] && [ "$warned" = "$DROPPED_LINES" ]; then
            verdict=ok
        else
            verdict=FAIL
        fi
    elif [ "$rc" = 0 ] && [ ! -s "$name.out" ]; then
        verdict=ok
    else
        verdict=FAIL
    fi
    if [ $verdict = FAIL ]; then
        status=1
        {
            echo "== $(cat "$name.row"), $variant:"
            cat "$name.sh"
            cat "$name.out"
        } >&2
    fi
    printf '%s|%s %s\n' "$(cat "$name.row")" "$variant" "$verdict" >>"$report"
    n=$((n + 1))
done

# One line per compiler and standard: each variant with its verdict.
awk -F'|' '
    !($1 in line) { order[++rows] = $1; line[$1] = "" }
    { line[$1] = line[$1] "  " $2 }
    END { for (i = 1; i <= rows; i++) printf "%-28s%s\n", order[i] ":", line[order[i]] }
' "$report"
echo "$jobs compilations, $(grep -c ' FAIL$' "$report" || true) failed"
exit $status
