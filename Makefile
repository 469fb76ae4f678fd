# Front door for the usual tasks; CMake does the real work.
#
#   make test     install missing packages, configure build/, build everything, run the tests
#   make demo     the reference host polls the built-in inverter simulator over a pseudo-terminal
#   make mqtt-demo  the same as an MQTT gateway: a broker of its own, watched with mosquitto_sub
#   make soak     the MQTT gateway for SOAK (default 10m) on a line with faults, its broker killed
#                 and started again, /set writes steady and in bursts; prints the figures and what
#                 looked wrong (scripts/soak.sh; not part of test)
#   make bench    build and run the benchmark programs (timings), then bench/compare.sh: the cost
#                 of a request beside libmodbus's RTU stack, as one table
#   make package  the Debian packages (module, -dev, tools, and the -dbgsym .ddeb of the first
#                 and last) into build/, made by CPack
#   make clean    remove build/
#
# Variables: CMAKE_ARGS (extra configure arguments, e.g. CMAKE_ARGS=-DFRENIC_WARNINGS_AS_ERRORS=ON),
# BUILD_DIR (default build), JOBS (default: the number of cores), CTEST_ARGS (extra ctest arguments),
# SOAK (how long make soak runs: 90s, 10m, 1h).

BUILD_DIR  ?= build
CMAKE_ARGS ?=
CTEST_ARGS ?=
SOAK       ?= 10m
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
MODULE     := FRENIC5000G11S_P11S
MODULE_SO  := $(BUILD_DIR)/lib$(MODULE).so

.PHONY: all test demo mqtt-demo soak bench package clean packages configure build

all: test

packages:
	@scripts/ensure-packages.sh

configure: packages
	cmake -S . -B $(BUILD_DIR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target frenic-poll
	@echo
	@echo "The reference host polls the built-in inverter simulator over a pseudo-terminal:"
	@echo "  $(BUILD_DIR)/frenic-poll --demo"
	@echo "  (frequency command 30.00 Hz and FWD, M09 ramping, M26 read once, the motor stopped)"
	@echo
	$(BUILD_DIR)/frenic-poll --demo

mqtt-demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target frenic-poll
	scripts/mqtt-demo.sh $(BUILD_DIR)

soak: configure
	scripts/soak.sh $(SOAK) $(BUILD_DIR)

bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@found=0; \
	if [ -d $(BUILD_DIR)/bench ]; then \
	  for exe in $$(find $(BUILD_DIR)/bench -maxdepth 1 -type f -perm -u+x | sort); do \
	    case $$(basename $$exe) in request_cost) continue ;; esac; \
	    found=1; \
	    echo "== $$exe"; \
	    "$$exe" || exit $$?; \
	  done; \
	fi; \
	if [ $$found = 0 ]; then echo "No benchmark programs under $(BUILD_DIR)/bench."; fi
	@echo "== bench/compare.sh $(BUILD_DIR)"
	bench/compare.sh $(BUILD_DIR)

# dpkg-shlibdeps (dpkg-dev) reads the packages' library dependencies from the binaries.
package: configure
	@scripts/ensure-packages.sh dpkg-dev
	cmake --build $(BUILD_DIR) -j $(JOBS) --target package
	@ls -1 $(BUILD_DIR)/*.deb $(BUILD_DIR)/*.ddeb

clean:
	rm -rf $(BUILD_DIR)
