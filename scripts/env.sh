# Sourced by the project's scripts: where things live and how Wine runs.
root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export OSTREL_DEPS=${OSTREL_DEPS:-$root/.deps}
export OSTREL_BUILD_DIR=${OSTREL_BUILD_DIR:-$root/build}
export WINEPREFIX=${OSTREL_WINEPREFIX:-$root/.wine}
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
