#!/usr/bin/env bash
# Checks that no file of the engine includes a header of a higher layer:
# the build refuses such an include in a .cpp file; this also covers headers
# that no .cpp file of their own layer includes. Prints every offending line
# and exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src/db"
layers=(base types storage expressions engine sql components)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  for ((j = i + 1; j < ${#layers[@]}; j++)); do
    if grep -rn --include='*.h' --include='*.cpp' "#include \"db/${layers[j]}/" "${layers[i]}"; then
      status=1
    fi
  done
done
if ((status != 0)); then echo "includes above reach a higher layer" >&2; fi
exit $status
