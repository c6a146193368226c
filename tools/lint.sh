#!/usr/bin/env bash
# Checks the tracked sources for trailing blanks and a missing final newline, and the layering:
# only platform/ calls the operating system, and platform/ stands on nothing above it. Test data
# with CR LF line ends (files under */testdata/ and examples/tests/) is left alone.
#
# The layering rules:
# - The product code above platform/ (common/ and the program folders, tests aside) includes no
#   header of the C library or the system (<unistd.h>, <sys/stat.h>, <windows.h>: any <*.h>
#   but the compiler's own vector intrinsics, <*intrin.h>, which call no system); it reaches the
#   system through the DOS services of platform/. Tests, testing/, tests/, fuzz/ and examples/
#   may use POSIX for their own harness.
# - Nothing in platform/ includes a header of common/.
# - No program folder includes a header of another, and common/ none of a program folder's.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS= read -r file; do
  case "$file" in
    */testdata/* | examples/tests/* | *.dat | *.txt) continue ;;
  esac
  [[ -s $file ]] || continue
  if grep -nE '[[:blank:]]+$' "$file" >/dev/null; then
    echo "$file: trailing blanks"; status=1
  fi
  if [[ $(tail -c 1 "$file" | od -An -c | tr -d ' ') != '\n' ]]; then
    echo "$file: no final newline"; status=1
  fi
done < <(git ls-files)

product_above_platform=$(git ls-files 'common/*' 'checker/*' 'runner/*' 'appender/*' 'summer/*' |
  grep -E '\.(cc|h)$' | grep -vE '_test\.cc$' || true)
for file in $product_above_platform; do
  if grep -nE '^[[:blank:]]*#[[:blank:]]*include[[:blank:]]*<[^>]*\.h>' "$file" |
    grep -vE '<[a-z]*intrin\.h>'; then
    echo "$file: a system header above platform/"; status=1
  fi
done
for file in $(git ls-files 'platform/*'); do
  if grep -nE '^[[:blank:]]*#[[:blank:]]*include[[:blank:]]*"common/' "$file"; then
    echo "$file: platform/ includes common/"; status=1
  fi
done

# --- Layering between the folders above platform/ --------------------------------------------
# Each program folder stands on common/ and platform/ alone: no program folder includes a
# header of another, tests included, and common/ includes no program folder's header.
program_folders=(checker runner appender summer)
for folder in "${program_folders[@]}"; do
  others=$(printf '%s\n' "${program_folders[@]}" | grep -vx "$folder" | paste -sd '|')
  for file in $(git ls-files "$folder/*"); do
    if grep -nE "^[[:blank:]]*#[[:blank:]]*include[[:blank:]]*\"($others)/" "$file"; then
      echo "$file: a program folder includes another"; status=1
    fi
  done
done
programs=$(printf '%s\n' "${program_folders[@]}" | paste -sd '|')
for file in $(git ls-files 'common/*'); do
  if grep -nE "^[[:blank:]]*#[[:blank:]]*include[[:blank:]]*\"($programs)/" "$file"; then
    echo "$file: common/ includes a program folder"; status=1
  fi
done
# --- End of the layering between folders ------------------------------------------------------
exit $status
