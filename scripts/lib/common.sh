# Shared by the scripts: the project root, and installing what is missing.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Debian packages the build, the tests and the demo need.
BUILD_PACKAGES=(cmake g++ make pkg-config libb2-dev qt6-base-dev libgtest-dev libgmock-dev fonts-arphic-uming fonts-noto-cjk)
# vsftpd is a second real FTP server; iproute2 and nftables build the
# namespaces of the test of a client behind a router that masquerades.
TEST_PACKAGES=(python3 python3-pyftpdlib minisign microsocks dante-server vsftpd iproute2 nftables curl clang-14 libclang-rt-14-dev)
DEMO_PACKAGES=(python3 python3-pyftpdlib minisign)
# scripts/demo --https: nginx serves the release, openssl makes its CA and
# certificate, curl waits for it to answer.
DEMO_HTTPS_PACKAGES=(nginx-light openssl curl)
# scripts/bench: the FTP server and client it measures against, Google Benchmark,
# GNU time for peak memory.
BENCH_PACKAGES=(vsftpd curl libbenchmark-dev time python3 procps)
# FTP over TLS: OpenSSL to build; a TLS server of each kind for the tests;
# the command line tool that makes the benchmark's certificates.
BUILD_PACKAGES+=(libssl-dev)
TEST_PACKAGES+=(vsftpd python3-openssl)
BENCH_PACKAGES+=(openssl)
# scripts/bench over HTTPS: nginx serves the big file beside vsftpd.
BENCH_PACKAGES+=(nginx-light)
# HTTPS release sources: libcurl (OpenSSL flavour) to build; nginx as the
# tests' HTTPS server and tinyproxy as their HTTP proxy with a password. The
# tests run both in the foreground with configurations of their own; the
# packages' own services are neither needed nor touched.
BUILD_PACKAGES+=(libcurl4-openssl-dev)
TEST_PACKAGES+=(nginx-light tinyproxy)
# Patches between versions of a file (the publisher makes them, the updater
# applies them): zstd's library.
BUILD_PACKAGES+=(libzstd-dev)

# scripts/package: dpkg-shlibdeps names the packages' dependencies, lintian
# checks the .deb, groff and man check the manual pages.
PACKAGE_PACKAGES=(dpkg-dev binutils gzip lintian groff-base man-db)

# Installs the named Debian packages that are not installed yet.
install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }
