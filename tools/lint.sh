#!/usr/bin/env bash
# Checks the tracked sources for trailing blanks and a missing final newline, and the layering:
# only platform/ calls the operating system, and platform/ stands on nothing above it. Test data
# with CR LF line ends (files under */testdata/ and examples/tests/) is left alone.
#
# The layering rules:
# - The product code above platform/ (common/ and the program folders, tests aside) includes no
#   header of the C library or the system (<unistd.h>, <sys/stat.h>, <windows.h>: any <*.h>);
#   it reaches the system through the DOS services of platform/. Tests, testing/, tests/, fuzz/
#   and examples/ may use POSIX for their own harness.
# - Nothing in platform/ includes a header of common/.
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
  if grep -nE '^[[:blank:]]*#[[:blank:]]*include[[:blank:]]*<[^>]*\.h>' "$file"; then
    echo "$file: a system header above platform/"; status=1
  fi
done
for file in $(git ls-files 'platform/*'); do
  if grep -nE '^[[:blank:]]*#[[:blank:]]*include[[:blank:]]*"common/' "$file"; then
    echo "$file: platform/ includes common/"; status=1
  fi
done
exit $status
