#!/usr/bin/env bash
# The main example: an agent served over A2A and called by clients.
set -euo pipefail
echo "The end-to-end demo is not built yet: the A2A server and the example agents come next."
