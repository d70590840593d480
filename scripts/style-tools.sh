# Shared by scripts/check-style.sh and scripts/format.sh: the tools and the
# files they cover.

clang_format=clang-format-14
command -v "$clang_format" >/dev/null || clang_format=clang-format
# clang-tidy 16 is the first in Debian 12 that compiles libstdc++ 12's
# std::expected (it needs conditionally trivial special members); clang still
# reports concepts as older than C++20's final form, which that header checks.
clang_tidy=clang-tidy-16
clang_tidy_args=(--extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L
  --extra-arg=-Wno-builtin-macro-redefined)

# Our C and C++ sources, tracked or new, NUL-separated.
cxx_sources() {
  git -C "$root" ls-files -z --cached --others --exclude-standard -- \
    'src/*.c' 'src/*.cpp' 'src/*.h' 'src/*.hpp' 'tests/*.c' 'tests/*.cpp' 'tests/*.h' 'tests/*.hpp' \
    'tools/*.c' 'tools/*.cpp' 'tools/*.h' 'tools/*.hpp' |
    tr '\0' '\n' | grep -v '/node_modules/' | tr '\n' '\0'
}

# What Prettier covers (.prettierignore leaves out build output and Markdown).
prettier_paths=(front-end e2e tools tests/shell eslint.config.mjs package.json)
