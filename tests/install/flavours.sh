#!/bin/bash
# One prefix, one build: an install into a prefix that holds the build of
# the other MPI library (its marker share/pinscope/mpi, or, from before the
# marker, its module by the default name) stops before it copies a file and
# says where each build goes; into a prefix of its own flavour it installs
# over it. The other build is stood in for by the files it leaves.
# CTest sets BUILD_DIR, MPI_FLAVOUR.
. "$(dirname "$0")/../../pinscope/jobs/common.bash"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
case $MPI_FLAVOUR in openmpi) other=mpich other_text="MPICH 4.0.2" ;; *) other=openmpi other_text="Open MPI v4.1.4" ;; esac
version=$("$BUILD_DIR/pinscope/pinscope" --version | sed -n 's/^pinscope \([0-9.]*\).*/\1/p')

# What stands in the prefix before the install (files the other build's
# install would have left, or this build's own), and what must come of it.
# name|files before, FILE=TEXT with ; between them|refused or installed
cases=(
  "empty prefix||installed"
  "this flavour's install|share/pinscope/mpi=$MPI_FLAVOUR\nthis;bin/pinscope=old|installed"
  "the other flavour's marker|share/pinscope/mpi=$other\n$other_text;bin/pinscope=other|refused:$other_text (share/pinscope/mpi)"
  "an older install's module of the other flavour|share/modulefiles/pinscope/$version-$other.lua=--;bin/pinscope=other|refused:another MPI library (share/modulefiles/pinscope/$version-$other.lua)"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r what files want <<<"$row"
  n=$((n + 1))
  p=$scratch/p$n
  mkdir -p "$p"
  IFS=';' read -ra list <<<"$files"
  for f in "${list[@]}"; do
    mkdir -p "$(dirname "$p/${f%%=*}")"
    printf '%b\n' "${f#*=}" >"$p/${f%%=*}"
  done
  run cmake --install "$BUILD_DIR" --prefix "$p"
  said=$(tr -s ' \n' ' ' <<<"$err")
  if [ "$want" = installed ]; then
    expect_status "$what"
    [ "$(head -n 1 "$p/share/pinscope/mpi" 2>/dev/null)" = "$MPI_FLAVOUR" ] || fail "$what: no marker of $MPI_FLAVOUR"
    [ "$("$p/bin/pinscope" --version 2>&1)" = "$("$BUILD_DIR/pinscope/pinscope" --version 2>&1)" ] ||
      fail "$what: bin/pinscope is not this build's"
  else
    [ "$status" -ne 0 ] || fail "$what: installed"
    [[ $said == *"$p holds pinscope built for ${want#refused:}: this build for "*" would overwrite its programs in bin/ while its module stays."* ]] ||
      fail "$what: said: $said"
    [[ $said == *"--prefix $p/$MPI_FLAVOUR"* ]] || fail "$what: no prefix of its own offered: $said"
    [ "$(cat "$p/bin/pinscope")" = other ] || fail "$what: bin/pinscope overwritten"
    [ -e "$p/bin/pinscope-run" ] && fail "$what: bin/pinscope-run installed"
    ls "$p/share/modulefiles/pinscope/"*"-$MPI_FLAVOUR.lua" >/dev/null 2>&1 && fail "$what: this build's module written"
  fi
done

# Refused under DESTDIR as well, where a package build stages the prefix.
mkdir -p "$scratch/stage/opt/p/share/pinscope"
printf '%s\n%s\n' "$other" "$other_text" >"$scratch/stage/opt/p/share/pinscope/mpi"
DESTDIR=$scratch/stage run cmake --install "$BUILD_DIR" --prefix /opt/p
[ "$status" -ne 0 ] || fail "under DESTDIR: installed over the other flavour"
[ -e "$scratch/stage/opt/p/bin/pinscope" ] && fail "under DESTDIR: bin/pinscope installed"
finish
