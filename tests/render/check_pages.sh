#!/usr/bin/env bash
# Renders the golden pages into a folder and runs the HTML checker over it:
# check_pages.sh TEST_PROGRAM FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$2"
TOLVO_RENDER_PAGES=$2 "$1" --gtest_filter='Pages.*:RenderValidator.*:HotspotPages.*-RenderValidator.ListItemTextClearsItsMarkerInABrowser' --gtest_brief=1
bash "$here/../../scripts/check-html.sh" "$2"
