#!/usr/bin/env bash
# Installs the page tests' npm packages exactly as the lock file pins them.
set -euo pipefail
cd "$(dirname "$0")/../../tests/page"
npm ci --no-audit --no-fund --loglevel=error
