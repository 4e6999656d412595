#!/usr/bin/env bash
# The HTML checker's shared rule tells pages apart: the valid folder (HTML 4.01
# doctype, font elements, rows left without cells by merged cells, XHTML) passes;
# every page of the invalid folder is reported.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/check-html.sh
if ! out=$(bash "$check" "$here/valid" 2>&1); then
  echo "valid pages were refused:"; echo "$out"; exit 1
fi
out=$(bash "$check" "$here/invalid" 2>&1)
rc=$?
if [ $rc -ne 1 ]; then
  echo "invalid pages: exit status $rc, expected 1"; echo "$out"; exit 1
fi
for page in "$here"/invalid/*; do
  grep -q "$(basename "$page")" <<<"$out" || { echo "not reported: $page"; echo "$out"; exit 1; }
done
echo "checker: valid pages pass, invalid pages are reported"
