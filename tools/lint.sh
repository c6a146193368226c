#!/usr/bin/env bash
# Checks the tracked sources for trailing blanks and a missing final newline, and the layering:
# only platform/ calls the operating system, and platform/ stands on nothing above it; and the
# judging tool's Python with mypy and pyflakes, the shell scripts with shellcheck. Test data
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

# Every tool the lint needs is there, or it fails: a check that cannot run passes nothing.
# Debian's python3, which sees the python3-mypy package.
python=/usr/bin/python3
install="tools/install-deps.sh git python3-mypy pyflakes3 shellcheck installs what it needs"
for tool in git pyflakes3 shellcheck "$python"; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing: $install"; exit 1; }
done
"$python" -c 'import mypy' 2>/dev/null || { echo "lint: mypy is missing: $install"; exit 1; }
tracked=$(git ls-files)
[[ -n $tracked ]] || { echo "lint: git lists no files: not a checkout?"; exit 1; }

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
done <<<"$tracked"

# The judging tool: mypy --strict with its settings, judge/mypy.ini; pyflakes; and shellcheck over
# every shell script, following what they source.
(cd judge && "$python" -m mypy) || status=1
pyflakes3 judge/kit-judge judge/kit_judge judge/*.py || status=1
scripts=$(git ls-files '*.sh' .ci/run)
# shellcheck disable=SC2086 # One tracked path a word: none holds a blank.
shellcheck -x -P SCRIPTDIR $scripts || status=1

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
