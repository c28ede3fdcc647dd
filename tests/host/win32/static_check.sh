#!/bin/bash
# Static check of the built plug-ins, for the 32-bit build that cannot run
# here as much as for the 64-bit one: exports (ordinals, undecorated names,
# module name "Tarnwick.dll"), the filter table's bytes as stored in the
# file, imports limited to Windows' own DLLs, and the conversion library
# beside each plug-in with exactly its three entry points.
#
# Usage: static_check.sh BUILD_DIR...   (each holding Tarnwick.hmf)
set -u

failures=0
fail() { echo "  FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "  ok:   $*"; }

# Windows' own DLLs that the modules may import.
system_dlls=" kernel32.dll user32.dll comctl32.dll shlwapi.dll msvcrt.dll gdi32.dll advapi32.dll "

objdump_for() {
  case "$(objdump -f "$1" 2>/dev/null | sed -n 's/.*file format //p')" in
    pei-i386) echo i686-w64-mingw32-objdump ;;
    pei-x86-64) echo x86_64-w64-mingw32-objdump ;;
    *) echo "" ;;
  esac
}

check_imports() {  # file objdump
  local dll
  while read -r dll; do
    if [[ "$system_dlls" == *" ${dll,,} "* ]]; then
      pass "imports $dll"
    else
      fail "$1 imports $dll, which Windows does not provide"
    fi
  done < <("$2" -p "$1" | sed -n 's/^\tDLL Name: //p')
}

# Export names with their ordinals: "ordinal name" per line.
exports() {  # file objdump
  "$2" -p "$1" | awk '
    /^Ordinal Base/ { base = $3 }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^\t\[/ { line = $0; gsub(/[\t\[\]]/, " ", line); split(line, f, " "); print f[1] + base, f[2]; next }
    names && !/^\t/ { names = 0 }'
}

# n bytes at a virtual address, as lower-case hex pairs separated by spaces.
bytes_at() {  # file objdump address count
  "$2" -s --start-address=$(($3)) --stop-address=$(($3 + $4)) "$1" |
    awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5; i++) if ($i ~ /^[0-9a-f]+$/) printf "%s", $i }' |
    sed 's/../& /g' | cut -d' ' -f1-"$4"
}

le_value() {  # hex pairs (little-endian) -> number
  local value=0 shift=0 byte
  for byte in "$@"; do
    value=$((value | (16#$byte << shift)))
    shift=$((shift + 8))
  done
  echo "$value"
}

string_at() {  # file objdump address
  local hex
  hex=$(bytes_at "$1" "$2" "$3" 16)
  local text="" byte
  for byte in $hex; do
    [ "$byte" = 00 ] && break
    text+=$(printf "\\x$byte")
  done
  echo "$text"
}

check_filter_table() {  # file objdump
  local file=$1 tool=$2 pointer record base rva first address
  case "$tool" in
    i686-*) pointer=4; record=20 ;;
    *) pointer=8; record=40 ;;
  esac
  base=$("$tool" -p "$file" | awk '/^ImageBase/ { print "0x" $2 }')
  rva=$("$tool" -p "$file" | awk '/^Export Address Table -- Ordinal Base/ { getline; sub(/ Export RVA.*/, ""); print "0x" $NF }')
  # EnumHidemaruFilter (ordinal 1) returns the table's address.
  first=$("$tool" -d --start-address=$((base + rva)) --stop-address=$((base + rva + 16)) "$file" |
          awk -F'\t' '/^ *[0-9a-f]+:/ && NF >= 3 { print $3; exit }')
  # i686: mov $address,%eax; x86_64: lea offset(%rip),%rax  # address
  if [[ "$first" =~ \#\ (0x)?([0-9a-f]+) ]] || [[ "$first" =~ \$(0x)([0-9a-f]+), ]]; then
    address=$((16#${BASH_REMATCH[2]}))
  else
    fail "cannot read the table's address from EnumHidemaruFilter: $first"
    return
  fi
  local -a table
  read -r -a table <<< "$(bytes_at "$file" "$tool" "$address" $((record * 3)))"
  if [ "${#table[@]}" -ne $((record * 3)) ]; then
    fail "filter table: read ${#table[@]} bytes"
    return
  fi
  local row names=("Replace" "Setup") at size flags
  for row in 0 1; do
    at=$((row * record))
    size=$(le_value "${table[@]:at:4}")
    [ "$size" -eq "$record" ] && pass "record $((row + 1)) size $size" || fail "record $((row + 1)) size $size, not $record"
    local field want got
    for field in 0 1 2; do
      want=$([ "$field" -eq 0 ] && echo "${names[row]}" || echo Tarnwick)
      got=$(string_at "$file" "$tool" "$(le_value "${table[@]:at + pointer + field * pointer:pointer}")")
      [ "$got" = "$want" ] && pass "record $((row + 1)) string $((field + 1)) \"$got\"" ||
        fail "record $((row + 1)) string $((field + 1)) is \"$got\", not \"$want\""
    done
    flags="${table[*]:at + pointer + 3 * pointer:4}"
    [ "$flags" = "09 00 00 00" ] && pass "record $((row + 1)) bytes 09 00 00 00" ||
      fail "record $((row + 1)) flag bytes are $flags"
  done
  if [[ "${table[*]:2 * record:record}" =~ ^(00 )*00$ ]]; then
    pass "end record all zero"
  else
    fail "end record is ${table[*]:2 * record:record}"
  fi
}

for dir in "$@"; do
  plugin="$dir/Tarnwick.hmf"
  library="$dir/Tarnwick_libiconv-2.dll"
  echo "$plugin"
  tool=$(objdump_for "$plugin")
  if [ ! -f "$plugin" ] || [ -z "$tool" ]; then
    fail "$plugin is missing or not a Windows DLL"
    continue
  fi
  name=$("$tool" -p "$plugin" | sed -n 's/^Name \t*[0-9a-f]* //p')
  [ "$name" = "Tarnwick.dll" ] && pass "module name $name" || fail "module name is \"$name\""
  got=$(exports "$plugin" "$tool" | tr '\n' ' ')
  want="1 EnumHidemaruFilter 2 HidemaruFilterGetVersion 3 Replace 4 Setup "
  [ "$got" = "$want" ] && pass "exports $got" || fail "exports are \"$got\", not \"$want\""
  check_imports "$plugin" "$tool"
  check_filter_table "$plugin" "$tool"

  echo "$library"
  if [ ! -f "$library" ] || [ "$(objdump_for "$library")" != "$tool" ]; then
    fail "$library is missing or built for another machine"
    continue
  fi
  got=$(exports "$library" "$tool" | awk '{ print $2 }' | sort | tr '\n' ' ')
  [ "$got" = "libiconv libiconv_close libiconv_open " ] && pass "exports $got" ||
    fail "library exports \"$got\""
  check_imports "$library" "$tool"
done

if [ "$failures" -ne 0 ]; then
  echo "static check: $failures failure(s)"
  exit 1
fi
echo "static check: all passed"
