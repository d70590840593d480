#!/usr/bin/env bash
# Checks the tree's layout and lints it, changing nothing: clang-format over
# the C++, clang-tidy over the program's C++ (it reads the compile database
# of a configured and built native build, default build/), ESLint and
# Prettier over the front-end, the end-to-end tests and the Node tools.
# scripts/format.sh fixes the layout. Exits non-zero on any finding.
#   scripts/check-style.sh [build folder]   (CORVANE_JOBS: clang-tidy's jobs)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd) || exit 1
jobs=${CORVANE_JOBS:-$(nproc)}
cd "$root"
source "$root/scripts/style-tools.sh"

status=0
step() {
  echo "--- $1"
  shift
  "$@" || { status=1; echo "--- FAILED"; }
}

clang_format_check() {
  # The first misplaced line of each file is shown.
  cxx_sources | xargs -0 -r "$clang_format" --dry-run --Werror --ferror-limit=1
}

# The program's own files that the native build compiles (not its generated
# ones, nor the tests: those run under the sanitizers, and linting them cost
# more than the program itself, mostly in the test framework's headers).
tidy_sources() {
  node -e '
    const [db, root] = process.argv.slice(1);
    const files = new Set(require(db).map((entry) => entry.file)
      .filter((file) => file.startsWith(root + "/src/")));
    process.stdout.write([...files].sort().join("\0"));
  ' "$build/compile_commands.json" "$root"
}

# The compile database as clang reads it: without the build's precompiled
# headers (they are GCC's, which clang cannot read; every file includes what
# it uses anyway) and without the GCC-only warning switches clang does not know.
database_for_clang() {
  node -e '
    const [db, out] = process.argv.slice(1);
    const entries = require(db).map((entry) => ({
      ...entry,
      command: entry.command.replace(/ -include \S*cmake_pch\.hxx/g, "").replace(/ -Winvalid-pch/g, "").replace(/ -Wno-stringop-overflow| -Wno-restrict/g, ""),
    }));
    require("fs").writeFileSync(out + "/compile_commands.json", JSON.stringify(entries));
  ' "$build/compile_commands.json" "$1"
}

clang_tidy_check() {
  [ -f "$build/compile_commands.json" ] || { echo "no compile database in $build: configure the native build first"; return 1; }
  local started=$SECONDS database
  database=$(mktemp -d /tmp/corvane-tidy.XXXXXX) || return 1
  database_for_clang "$database" || { rm -rf "$database"; return 1; }
  # Each file's findings are printed whole; the run fails if any file has one.
  tidy_sources | xargs -0 -r -P "$jobs" -n 1 sh -c '
    out=$("$0" -p "$1" --quiet $2 "$3" 2>&1) && exit 0
    printf "%s\n" "$out" | grep -v -E "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$"
    exit 1
  ' "$clang_tidy" "$database" "${clang_tidy_args[*]}"
  local rc=$?
  rm -rf "$database"
  echo "clang-tidy: $((SECONDS - started)) s on $jobs jobs"
  return $rc
}

lint_js() {
  "$root/node_modules/.bin/eslint" --max-warnings=0 .
}

prettier_check() {
  "$root/node_modules/.bin/prettier" --check --log-level=warn "${prettier_paths[@]}"
}

step "clang-format" clang_format_check
step "clang-tidy" clang_tidy_check
step "eslint" lint_js
step "prettier" prettier_check
[ $status -eq 0 ] && echo "style: clean" || echo "style: findings above (scripts/format.sh fixes the layout)"
exit $status
