#!/usr/bin/env bash
# The zip as a Windows host gets it: the files it lists, the DLL's interface
# after stripping, and a C program built against its header and import
# library with mingw, run under Wine.
#   package_test.sh ZIP CONSUMER.c CHECK_DLL_INTERFACE.cmake WINE WORK_DIR
set -euo pipefail
zip=$1 consumer=$2 check=$3 wine=$4 work=$5

[ -f "$zip" ] || { echo "package_test: $zip is missing (build zarngeo_windows_package)" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
(cd "$work" && cmake -E tar xf "$zip")
root=$work/$(basename "$zip" .zip)

expected="COPYING-curl.txt README.txt bin/zarngeo.dll include/zarngeo.h lib/libzarngeo.dll.a lib/zarngeo.def"
found=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
if [ "$found" != "$expected" ]; then
  echo "package_test: the zip holds: $found" >&2
  echo "package_test: expected:      $expected" >&2
  exit 1
fi
grep -q "COPYRIGHT AND PERMISSION NOTICE" "$root/COPYING-curl.txt" || { echo "package_test: not curl's licence" >&2; exit 1; }

cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$root/bin/zarngeo.dll" -P "$check"

x86_64-w64-mingw32-gcc-posix -std=c11 -Wall -Wextra -Wpedantic -Werror -I "$root/include" \
  "$consumer" -L "$root/lib" -lzarngeo -o "$root/bin/consumer.exe"
output=$(cd "$root/bin" && timeout 60 "$wine" consumer.exe | tr -d '\r')
echo "$output"
[ "$output" == "empty=-1 refused=-1 record=untouched" ]
