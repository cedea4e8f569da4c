#!/usr/bin/env bash
# Lists the symbols of our own namespace that the given static libraries use but none of them
# defines, and fails when there is one: every project symbol of the Windows build must be built.
#   undefined-symbols.sh NM LIBRARY...
set -euo pipefail
nm=$1
shift
defined=$("$nm" -C --defined-only "$@" | awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | sort -u)
used=$("$nm" -C --undefined-only "$@" | awk '$1 == "U" { $1 = ""; sub(/^ /, ""); print }' | sort -u)
missing=$(comm -23 <(echo "$used") <(echo "$defined") | grep '^clw::' || true)
if [ -n "$missing" ]; then
  echo "used but defined nowhere:"
  echo "$missing"
  exit 1
fi
echo "every clw:: symbol that the libraries use is defined among them ($(echo "$used" | grep -c '^clw::') used)"
