#!/usr/bin/env bash
# Sets up what is missing, configures, builds and runs every test.
# Under CI (CI=true) the tests are built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
exec scripts/test.sh "$@"
