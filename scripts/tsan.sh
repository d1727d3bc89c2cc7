#!/bin/sh
# Runs the tests of everything that crosses threads in the window under
# ThreadSanitizer: builds with -fsanitize=thread into build-tsan/ (one build
# of every row function: the instruction-set clones are left out under the
# sanitizer), then runs the window tests, the document tests and the
# folder-run tests, at PICTOREL_THREADS=1 and 7. Qt and oneTBB are not
# built with the sanitizer: the window tells it about the calls it posts
# through Qt's queue (core/ThreadAnnotations.h), and tests/tsan.supp leaves
# out the reports that run through oneTBB's task code.
#
#   scripts/tsan.sh            TSAN_JOBS=N (build jobs, default 6)
#
# Exits 1 at the first report (or failing test), which is printed in full.
set -e
cd "$(dirname "$0")/.."
jobs=${TSAN_JOBS:-6}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICTOREL_TSAN=ON \
    -DPICTOREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target test_ui test_document test_settings

export QT_QPA_PLATFORM=offscreen
# Qt and oneTBB are not built with the sanitizer: what they do inside their
# own code is not reported (ignore_noninstrumented_modules), and the rest is
# narrowed in tests/tsan.supp.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ignore_noninstrumented_modules=1 halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=4"
status=0
for threads in 1 7; do
    for run in "test_ui" "test_document" "test_settings --gtest_filter=*Folder*"; do
        echo "tsan.sh: $run at PICTOREL_THREADS=$threads"
        # shellcheck disable=SC2086
        if ! PICTOREL_THREADS=$threads build-tsan/tests/$run --gtest_brief=1; then
            echo "tsan.sh: $run failed at PICTOREL_THREADS=$threads" >&2
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "tsan.sh: no data race reported"
exit $status
