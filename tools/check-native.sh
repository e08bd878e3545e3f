#!/usr/bin/env bash
# Native checks of the package, as R's package repository runs them:
#   1. the whole testthat suite against a build with AddressSanitizer and
#      UndefinedBehaviorSanitizer (float-cast-overflow included), every
#      report fatal;
#   2. tools/fuzz.R against the same build for FUZZ_SECONDS (default 60);
#   3. builds with gcc and clang under -Wall -Wextra -pedantic, which must
#      not warn about the package's own code, and tools/native-calls.R
#      against the clang build;
#   4. tools/native-calls.R under valgrind's memcheck;
#   5. tools/native-calls.R under gctorture(TRUE).
# Usage, from anywhere: bash tools/check-native.sh. Needs gcc's sanitizer
# runtimes, clang and valgrind; exits non-zero on the first finding.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

step() { printf '\n== %s\n' "$*"; }

step "building the source package"
R CMD build --no-build-vignettes --no-manual "$root" >build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls quorlin_*.tar.gz)

step "installing with AddressSanitizer and UndefinedBehaviorSanitizer"
sanitize="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
cat >Makevars.san <<MAKEVARS
CXXFLAGS = -g -O1 $sanitize
CXX11FLAGS = -g -O1 $sanitize
CXX14FLAGS = -g -O1 $sanitize
CXX17FLAGS = -g -O1 $sanitize
LDFLAGS = -fsanitize=address,undefined
MAKEVARS
mkdir lib-san lib
# The sanitized library loads only once the runtimes are preloaded.
R_MAKEVARS_USER="$work/Makevars.san" R CMD INSTALL --no-test-load -l lib-san "$tarball" \
  >install-san.log 2>&1 || { cat install-san.log; exit 1; }
grep -q -- '-fsanitize=address' install-san.log || { echo "sanitizer flags were not used"; exit 1; }

step "test suite under the sanitizers"
runtimes="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# R frees little at exit by design, so leak reports say nothing about the
# package; the 16 GiB test does not fit beside the sanitizers' shadow memory.
status=0
LD_PRELOAD="$runtimes" R_LIBS="$work/lib-san" NOT_CRAN=true \
  ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  Rscript -e "testthat::test_dir('$root/tests/testthat', package = 'quorlin', load_package = 'installed', stop_on_failure = TRUE)" \
  >san.log 2>&1 || status=$?
tail -n 5 san.log
if [ "$status" -ne 0 ] || grep -E -q 'ERROR: AddressSanitizer|runtime error:' san.log; then
  cat san.log
  echo "FAILED: the test suite under the sanitizers"
  exit 1
fi

step "fuzzing under the sanitizers for ${FUZZ_SECONDS:-60} s"
status=0
(cd "$root" && LD_PRELOAD="$runtimes" R_LIBS="$work/lib-san" \
  ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  Rscript tools/fuzz.R "${FUZZ_SECONDS:-60}") >fuzz.log 2>&1 || status=$?
tail -n 3 fuzz.log
if [ "$status" -ne 0 ] || grep -E -q 'ERROR: AddressSanitizer|runtime error:' fuzz.log; then
  cat fuzz.log
  echo "FAILED: fuzzing under the sanitizers"
  exit 1
fi

# Rcpp's and R's headers are taken as system headers, so only the package's
# own code is judged. The registration table that Rcpp generates casts its
# entry to DL_FUNC, which gcc's -Wcast-function-type reports; that file is
# generated and left as it is.
rcpp_include=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
for cxx in g++ clang++; do
  step "building with $cxx -Wall -Wextra -pedantic"
  command -v "$cxx" >/dev/null || { echo "FAILED: $cxx not found"; exit 1; }
  flags="-O2 -Wall -Wextra -pedantic -isystem $rcpp_include -isystem $(R RHOME)/include"
  printf 'CXX = %s\nCXX11 = %s\nCXX14 = %s\nCXX17 = %s\nCXXFLAGS = %s\nCXX11FLAGS = %s\nCXX14FLAGS = %s\nCXX17FLAGS = %s\n' \
    "$cxx" "$cxx" "$cxx" "$cxx" "$flags" "$flags" "$flags" "$flags" >"Makevars.$cxx"
  mkdir "lib-$cxx"
  R_MAKEVARS_USER="$work/Makevars.$cxx" R CMD INSTALL -l "lib-$cxx" "$tarball" \
    >"install-$cxx.log" 2>&1 || { cat "install-$cxx.log"; exit 1; }
  grep -q -- "^$cxx .*-pedantic" "install-$cxx.log" || { echo "FAILED: $cxx was not used"; exit 1; }
  if grep 'warning:' "install-$cxx.log" | grep -v '^RcppExports\.cpp:' | grep -q .; then
    cat "install-$cxx.log"
    echo "FAILED: $cxx warns"
    exit 1
  fi
  echo "no warnings in the package's own code"
done
R_LIBS="$work/lib-clang++" Rscript "$root/tools/native-calls.R" \
  >clang-calls.log 2>&1 || { cat clang-calls.log; echo "FAILED: calls against the clang build"; exit 1; }
cat clang-calls.log

step "installing a plain build for valgrind and gctorture"
R CMD INSTALL -l lib "$tarball" >install.log 2>&1 || { cat install.log; exit 1; }

step "calls under valgrind"
status=0
R_LIBS="$work/lib" R --vanilla --quiet \
  -d "valgrind --error-exitcode=1 --track-origins=yes --leak-check=no" \
  -f "$root/tools/native-calls.R" >valgrind.log 2>&1 || status=$?
grep -E 'ERROR SUMMARY|native calls' valgrind.log
if [ "$status" -ne 0 ] || ! grep -q 'ERROR SUMMARY: 0 errors' valgrind.log \
   || ! grep -q 'native calls: all passed' valgrind.log; then
  cat valgrind.log
  echo "FAILED: the calls under valgrind"
  exit 1
fi

step "calls under gctorture"
R_LIBS="$work/lib" QUORLIN_GCTORTURE=true Rscript "$root/tools/native-calls.R" \
  >gctorture.log 2>&1 || { cat gctorture.log; echo "FAILED: the calls under gctorture"; exit 1; }
cat gctorture.log

step "native checks passed"
