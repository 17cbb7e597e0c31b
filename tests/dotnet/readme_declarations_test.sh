#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# readme_declarations_test.sh README CHECK.cs MCS MONO LIBRARY_DIR WORK_DIR
# The C# code of README's "From C#" section, taken from the README as it
# stands, compiled with CHECK.cs by Mono's mcs and run by mono against the
# sample service (ZARNGEO_SAMPLE_URL): DllImport finds libzarngeo.so in
# LIBRARY_DIR through the loader's own search path.
set -euo pipefail
readme=$1 check=$2 mcs=$3 mono=$4 library_dir=$5 work=$6
url=${ZARNGEO_SAMPLE_URL:?run under tools/sample_service/with_sample_service.sh}
rm -rf "$work" && mkdir -p "$work"

# The section's code is its indented block, up to the first prose line after it.
awk '
  /^From C#$/ { section = 1; next }
  !section { next }
  /^    / { code = 1; print substr($0, 5); next }
  /^[[:space:]]*$/ { if (code) print ""; next }
  code { exit }
' "$readme" >"$work/readme_declarations.cs"
grep -q "DllImport" "$work/readme_declarations.cs" ||
  { echo "readme_declarations_test: no C# declarations found in $readme" >&2; exit 1; }

"$mcs" -nologo -out:"$work/readme_declarations_check.exe" "$work/readme_declarations.cs" "$check"
LD_LIBRARY_PATH=$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  timeout 60 "$mono" "$work/readme_declarations_check.exe" "$url"
