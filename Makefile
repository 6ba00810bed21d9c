# make demo  builds the deliverables into dist/ and shows what they do
# make test  builds everything and runs every test: native under the
#            sanitizers, the 32-bit Windows build under 32-bit Wine and the
#            x64 one under 64-bit Wine
# make bench times every filter natively and through both DLLs under Wine,
#            then pixhost end to end against other picture tools
# make bench-e2e  only the end-to-end table (pixhost against its peers)
# make bench-png-levels  PNG levels on photographs, screenshots, scans, drawings
# make install PREFIX=P  installs pixhost, the library, its headers and the
#            Python package of the Linux build into P (default /usr/local);
#            WITH_CLIPARG=1 adds cliparg. make uninstall PREFIX=P removes
#            what the installs into P wrote (P/share/pixwash/install-manifest.txt).
# make fuzz  runs pixhost's read path under libFuzzer for FUZZ_SECONDS
# make python  builds the Python package's wheel into dist/python/

JOBS ?= $(shell nproc)
ROOT := $(CURDIR)
WINE_PREFIX := $(ROOT)/build/win32/wineprefix
WINE64_PREFIX := $(ROOT)/build/win64/wineprefix
# Every test entry has a time-out; entries that need longer set their own.
CTEST := ctest --output-on-failure --timeout 600 -j$(JOBS)
BENCH_RUNS ?= 5
# An earlier build's 32-bit DLL, timed in turn with this one's where present.
PREVIOUS_DLL ?= $(wildcard build/previous-win32/pixwash.dll)
PREFIX ?= /usr/local
WITH_CLIPARG ?=
FUZZ_SECONDS ?= 600
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all

.PHONY: all deps native win32 win64 windows asan build test demo docs bench bench-e2e install uninstall fuzz clean \
  python bench-python bench-png-levels

all: build

deps:
	@sh scripts/install-deps.sh

native: deps
	cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release -DPIXWASH_DIST_DIR=$(ROOT)/dist/linux
	cmake --build build/linux -j$(JOBS)

win32: deps
	cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DPIXWASH_DIST_DIR=$(ROOT)/dist/win32
	cmake --build build/win32 -j$(JOBS)

# --- x64 Windows: the same kit for 64-bit hosts, in dist/win64 (no cliparg).
win64: deps
	cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DPIXWASH_DIST_DIR=$(ROOT)/dist/win64
	cmake --build build/win64 -j$(JOBS)

# Both Windows builds side by side, each with JOBS jobs of its own.
windows: deps
	@$(MAKE) --no-print-directory win32 & w32=$$!; $(MAKE) --no-print-directory win64 & w64=$$!; \
	  wait $$w32; status=$$?; wait $$w64 || status=1; exit $$status
# --- end of x64 Windows

asan: deps
	cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXWASH_SANITIZE=ON
	cmake --build build/asan -j$(JOBS)

build: native windows

test: asan build python
	cd build/asan && $(CTEST)
	cd build/linux && $(CTEST)
	@# Both Windows builds' tests side by side, each build with its own
	@# prefix and one wine server for all its tests.
	sh scripts/wine-tests.sh "$(CTEST)" $(ROOT)/build/win32 cmake/wine-run.sh $(ROOT)/build/win64 cmake/wine64-run.sh
	$(MAKE) fuzz FUZZ_SECONDS=30

# Only what the Linux build needs: no tests, no cross compilers, no Wine.
install:
	@sh scripts/install-deps.sh linux
	cmake -S . -B build/install -DCMAKE_BUILD_TYPE=Release -DPIXWASH_TESTS=OFF
	cmake --build build/install -j$(JOBS)
	PIXWASH_WITH_CLIPARG="$(WITH_CLIPARG)" cmake --install build/install --prefix "$(PREFIX)"

uninstall:
	@sh scripts/uninstall.sh "$(PREFIX)"

demo: build
	rm -rf out/gallery
	dist/linux/pixhost gallery samples/sample.png out/gallery
	@echo
	@echo "Deliverables:"
	@ls -l dist/win32/ dist/win64/ dist/pixwash-*-win32.zip dist/pixwash-*-win64.zip dist/linux/
	@echo
	@echo "Gallery: $(ROOT)/out/gallery/index.html"

# Redraws the sample pictures and, in headless Chromium, the screenshots of
# their galleries in docs/ at 1400 and 400 pixels wide; the first screen of
# the photograph's is the README's picture.
docs: native
	build/linux/pixhost/make_sample samples/sample.png
	/usr/bin/python3 samples/make_photo.py samples/photo.jpg
	/usr/bin/python3 pixhost/gallery/tests/page_in_browser.py --screenshots dist/linux/pixhost \
	  dist/linux/libpixwash.so.1 samples/sample.png docs/gallery-sample
	/usr/bin/python3 pixhost/gallery/tests/page_in_browser.py --screenshots dist/linux/pixhost \
	  dist/linux/libpixwash.so.1 samples/photo.jpg docs/gallery-photo.jpg docs/gallery.png

# Times every export natively (Google Benchmark) and through the real DLLs
# under Wine, 32-bit and x64, against the floor and the plain passes, and
# sets the two DLLs side by side.
bench: deps
	cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release -DPIXWASH_DIST_DIR=$(ROOT)/dist/linux -DPIXWASH_BENCHMARKS=ON
	cmake --build build/linux -j$(JOBS)
	cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DPIXWASH_DIST_DIR=$(ROOT)/dist/win32 -DPIXWASH_BENCHMARKS=ON
	cmake --build build/win32 -j$(JOBS)
	build/linux/bench/pixwash_bench
	@test -f $(WINE_PREFIX)/system.reg || cmake/wine-run.sh $(WINE_PREFIX) wineboot -i >/dev/null 2>&1
	cmake/wine-run.sh $(WINE_PREFIX) build/win32/bench/pixwash_bench_win32.exe dist/win32/pixwash.dll $(BENCH_RUNS) \
	  build/win32/bench/rows.txt $(PREVIOUS_DLL)
	@# --- the x64 DLL under 64-bit Wine, then beside the 32-bit one
	cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DPIXWASH_DIST_DIR=$(ROOT)/dist/win64 -DPIXWASH_BENCHMARKS=ON
	cmake --build build/win64 -j$(JOBS)
	@test -f $(WINE64_PREFIX)/system.reg || cmake/wine64-run.sh $(WINE64_PREFIX) wineboot -i >/dev/null 2>&1
	cmake/wine64-run.sh $(WINE64_PREFIX) build/win64/bench/pixwash_bench_win64.exe dist/win64/pixwash.dll $(BENCH_RUNS) \
	  build/win64/bench/rows.txt
	@echo
	@sh bench/side_by_side.sh build/win32/bench/rows.txt build/win64/bench/rows.txt
	$(MAKE) --no-print-directory bench-e2e

# pixhost end to end against vips, ImageMagick, GraphicsMagick and Pillow,
# an earlier pixhost (BENCH_E2E_BASELINE, built once into
# build/bench-e2e/baseline) and the libjpeg floor, on the same made-up
# photographs (drawn once, kept in build/bench-e2e) and the same 4 cores;
# the tables go to build/bench-e2e/results.md. The peers are installed
# here, for this benchmark only. BENCH_E2E_RUNS, BENCH_E2E_BIG_RUNS,
# BENCH_E2E_CPUS, BENCH_E2E_CASES, BENCH_E2E_QUICK=1 and BENCH_E2E_HUGE=1
# choose what runs (bench/e2e/run.py says how); BENCH_E2E_DOCS=1 also
# writes the tables into docs/performance.md.
bench-e2e: native
	@sh bench/e2e/install-peers.sh
	JOBS=$(JOBS) /usr/bin/python3 bench/e2e/run.py --pixhost dist/linux/pixhost --work build/bench-e2e \
	  --python-stage build/linux/python/stage \
	  $(if $(filter 1,$(BENCH_E2E_DOCS)),--update-docs docs/performance.md)

# PNG output at levels 4 and 6 and the writer's own choice for each strip,
# on photographs, screenshots, scans and drawings drawn once into
# build/png-levels (bench/png_levels/run.sh says how).
bench-png-levels: deps
	cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release -DPIXWASH_DIST_DIR=$(ROOT)/dist/linux -DPIXWASH_BENCHMARKS=ON
	cmake --build build/linux -j$(JOBS) --target png_bench
	sh bench/png_levels/run.sh build/linux/bench/png_bench build/png-levels

# The fuzz target, seeded with the test fixtures; what it finds is kept in
# build/fuzz/corpus for the next run, and a crash stops it with its input.
fuzz: deps
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXHOST_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)"
	cmake --build build/fuzz -j$(JOBS) --target pixhost_fuzz make_test_pictures
	rm -rf build/fuzz/seeds && mkdir -p build/fuzz/seeds build/fuzz/corpus
	build/fuzz/pixhost/tests/make_test_pictures fixtures build/fuzz/seeds
	rm -f build/fuzz/seeds/*.rgba build/fuzz/seeds/list.txt
	cp samples/sample.png build/fuzz/seeds/
	convert samples/sample.png -resize 24x16! build/fuzz/small.png
	convert build/fuzz/small.png -alpha set -channel A -fx 'i/w' +channel -depth 16 build/fuzz/small-alpha.png
	heif-enc -q 60 build/fuzz/small.png -o build/fuzz/seeds/small.heic >/dev/null
	heif-enc -b 10 -q 60 build/fuzz/small-alpha.png -o build/fuzz/seeds/small-alpha-10.heic >/dev/null
	heif-enc -A -q 60 build/fuzz/small-alpha.png -o build/fuzz/seeds/small-alpha.avif >/dev/null
	cd build/fuzz && pixhost/tests/pixhost_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2560 \
	  -print_final_stats=1 corpus seeds

# --- The Python package: its wheel, with the library and pixhost inside, made
# from the tree that the Linux build stages, by Debian's build tools alone
# (no registry). Its tests are entries of build/linux's ctest.
PYTHON := /usr/bin/python3
python: native
	rm -rf build/python-wheel dist/python
	cp -r build/linux/python/stage build/python-wheel
	cd build/python-wheel && $(PYTHON) -m build --no-isolation --wheel --outdir $(ROOT)/dist/python .
	@ls -l dist/python
# Times apply and filter_image against the library's layout and Pillow, and
# the Dask batch against pixhost run once per picture.
bench-python: native
	PYTHONPATH=$(ROOT)/build/linux/python/stage $(PYTHON) bench/python_apply.py
	PYTHONPATH=$(ROOT)/build/linux/python/stage $(PYTHON) bench/python_batch.py
# --- end of the Python package

clean:
	rm -rf build dist out
