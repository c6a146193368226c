#!/usr/bin/env bash
# Checks the tracked sources for trailing blanks and a missing final newline. Test data with
# CR LF line ends (files under */testdata/ and examples/tests/) is left alone.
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
exit $status
