#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test (unit, fixture images, headless GUI).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600

# The same tests on a second build checked by AddressSanitizer and UBSan, but the fuzz runs
# (they are sanitized in their own tree already), the check of the fixture images by other tools
# (it runs none of Ravendo's code), the list's timed run over 100,000 files (its time limit holds
# for the plain build) and the carving of files written by the office suite and other programs
# (making them is the long part; the analysers run sanitized in their own tests). The program
# translates processor faults itself, so the sanitizers leave those signals to it.
#
# intercept_tls_get_addr=0: the sanitizer runtime of this compiler (GCC 12's libasan) tracks each
# thread's dynamic TLS blocks (the thread-local variables of a library loaded with dlopen: Qt's
# plugins, the media player's backend and its plugins). A block that starts 16 bytes past a
# 4096-byte boundary it takes for one of glibc 2.19 to 2.24, which kept a header with the block's
# start and length just before it, and it reads those two words: with this glibc they are the
# allocator's own chunk header ("__tls_get_addr: glibc >=2.19 suspected" at verbosity=2). At exit
# the leak check scans that made-up range from its tracer, which dies on signal 11 ("Tracer caught
# signal 11 ... LeakSanitizer has encountered a fatal error") after every test passed. Where a
# block lands is the allocator's chance, so a run failed now and then. Without the interception
# the blocks are still scanned, as the heap chunks they are, reached from each thread's DTV.
cd ..
bash scripts/build.sh build-asan -DRVD_SANITIZE=ON -DRVD_FUZZ_TESTS=OFF
cd build-asan
SANITIZE_COMMON=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:allocator_may_return_null=1:intercept_tls_get_addr=0
ASAN_OPTIONS=$SANITIZE_COMMON:detect_leaks=1 \
LSAN_OPTIONS="suppressions=$PWD/../tests/support/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600 -LE 'fuzz|media' -E '^fixtures\.check$|^LargeFolder\.|^bench\.tool_carve$'
# The programs that load VLC through the media player: memory errors are checked, leaks are not
# (VLC's plugins keep memory and are unloaded before the leak check could name them).
ASAN_OPTIONS=$SANITIZE_COMMON:detect_leaks=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600 -L media
