#!/usr/bin/env bash
# Checks that every relative link of README.md and docs/*.md leads somewhere:
# the file (or folder) it names exists, and a #section names a heading of the
# Markdown file it points into (GitHub's anchors: the heading in lower case,
# without punctuation, spaces made dashes). Links to other sites are not
# followed. Prints each broken link; exits 1 if there was any.
#   bash scripts/check-doc-links.sh [ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The anchors of a Markdown file's headings, one a line (code blocks skipped).
anchors() {
  awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ /, ""); print }' "$1" |
    tr 'A-Z' 'a-z' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

# "target" of every [text](target) outside code blocks and indented code.
links() {
  awk '/^```/ { code = !code; next } !code && !/^    / { print }' "$1" |
    grep -o '\]([^) ]*)' | sed -e 's/^](//' -e 's/)$//' || true
}

broken=0
for page in README.md docs/*.md; do
  dir=$(dirname "$page")
  while IFS= read -r link; do
    case $link in http://* | https://* | mailto:*) continue ;; esac
    path=${link%%#*}
    anchor=
    [[ $link == *"#"* ]] && anchor=${link#*#}
    target=$page
    [ -z "$path" ] || target=$dir/$path
    if [ ! -e "$target" ]; then
      echo "$page: $link: no such file $target"
      broken=1
    elif [ -n "$anchor" ] && [[ $target == *.md ]] && ! grep -qx -- "$anchor" <<<"$(anchors "$target")"; then
      echo "$page: $link: $target has no heading for #$anchor"
      broken=1
    fi
  done < <(links "$page")
done
[ "$broken" = 0 ] && echo "documentation links: every one leads somewhere"
exit "$broken"
