#!/bin/bash
# -svg FILE where FILE is not a new regular file, in jobs of two ranks: a
# link chain writes its target and stays a link; an existing file keeps its
# mode; a dangling link is an error; a FIFO with a reader gets the picture;
# a user who is not root may not have a file of root's replaced, and one of
# two names, or another's, is written in place; /dev/stdout and /dev/null
# are written into and stay what they were. The last run in a mount
# namespace of each rank's own, over a /dev of its own (a tmpfs with
# /dev/shm of the machine's), so that the machine's own /dev/null and
# /dev/stdout are never at stake. -svg followed by a switch has no file
# name, and the switch counts.
. "$(dirname "$0")/common.bash"
unset OMP_NUM_THREADS OMP_PLACES OMP_PROC_BIND OMP_DYNAMIC GOMP_CPU_AFFINITY KMP_AFFINITY
command -v xmllint >/dev/null || { echo "SKIP: xmllint is missing (tools/setup.sh installs it)" >&2; exit 77; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# is_svg WHAT FILE: FILE holds one well-formed picture.
is_svg() {
  xmllint --noout "$2" 2>/dev/null && grep -q '^<svg ' "$2" || fail "$1: $2 holds no valid picture"
}
# has_line WHAT LINE: standard error holds LINE (launchers add their own).
has_line() { [[ $'\n'$err$'\n' == *$'\n'"$2"$'\n'* ]] || fail "$1: standard error: $err"; }
# no_error WHAT: status 0 and nothing on standard error.
no_error() {
  expect_status "$1"
  [ -z "$err" ] || fail "$1: standard error: $err"
}

# An existing file keeps its mode, reached directly or through a chain of
# links (relative, then absolute), each of which stays a link.
mkdir "$dir/pics" "$dir/links"
printf 'old\n' >"$dir/pics/pic.svg"
chmod 640 "$dir/pics/pic.svg"
ln -s ../pics/pic.svg "$dir/links/one"
ln -s one "$dir/links/two"
ln -s "$dir/links/two" "$dir/links/three"
for name in pics/pic.svg links/one links/three; do
  printf 'old\n' >"$dir/pics/pic.svg"
  job 2 -- -svg "$dir/$name"
  no_error "-svg $name"
  is_svg "-svg $name" "$dir/pics/pic.svg"
  [ "$(stat -c %a "$dir/pics/pic.svg")" = 640 ] || fail "-svg $name: mode $(stat -c %a "$dir/pics/pic.svg")"
  [ "$(readlink "$dir/links/one")|$(readlink "$dir/links/two")|$(readlink "$dir/links/three")" = \
    "../pics/pic.svg|one|$dir/links/two" ] || fail "-svg $name: a link changed"
  [ "$(ls -A "$dir/pics")" = pic.svg ] || fail "-svg $name: pics holds $(ls -A "$dir/pics")"
  [ "$(ls -A "$dir/links")" = $'one\nthree\ntwo' ] || fail "-svg $name: links holds $(ls -A "$dir/links")"
done

# A dangling link is an error, after the report, and stays as it was.
ln -s nothing "$dir/links/dangling"
job 2 -- -svg "$dir/links/dangling"
[ "$status" -eq 1 ] || fail "dangling link: exit status $status"
has_line "dangling link" "pinscope: cannot write $dir/links/dangling: No such file or directory"
[[ $out == *"MPI and OpenMP Corewatch"* ]] || fail "dangling link: no report"
[ "$(readlink "$dir/links/dangling")" = nothing ] && [ ! -e "$dir/links/nothing" ] ||
  fail "dangling link: it changed"

# A FIFO with a reader (one that gives up, should the FIFO be replaced).
mkfifo "$dir/fifo"
timeout $((60 * ${TIME_FACTOR:-1})) cat "$dir/fifo" >"$dir/from-fifo" &
reader=$!
job 2 -- -svg "$dir/fifo"
no_error "-svg FIFO"
wait "$reader"
[ -p "$dir/fifo" ] || fail "-svg FIFO: no longer a FIFO"
is_svg "-svg FIFO" "$dir/from-fifo"

# -svg followed by a switch: no file name, and the switch is read; no file
# named after the switch.
cd "$dir" || exit 1
job 2 -- -svg -check
[ "$status" -eq 1 ] || fail "-svg -check: exit status $status"
has_line "-svg -check" "pinscope: -svg needs a file name"
[[ $out == *"Binding check"* ]] || fail "-svg -check: no check block"
[ ! -e "$dir/-check" ] || fail "-svg -check: wrote a file named -check"
job 2 -- -svg -h
[ "$status" -eq 0 ] && [ -z "$out" ] && [[ $err == "pinscope2 [-v] [-byrank]"* ]] ||
  fail "-svg -h: not the help text (status $status)"
job 2 -- -svg ./-check
no_error "-svg ./-check"
is_svg "-svg ./-check" "$dir/-check"
cd - >/dev/null || exit 1

# An existing file, written by a user who is not root: nobody, as a job of
# its own (launcher and ranks), when the test runs as root. One that user
# may not write is refused and stays as it was, though its folder lets
# anyone replace it; one the user may write but is not theirs alone (a
# second name, another's file or folder) is written in place, its inode
# and every name kept; the user's own, of one name, in a folder of theirs,
# is replaced. Each case in a folder of its own, under $dir/users.
as_user=() user_id=$(id -u) group_id=$(id -g)
if [ "$user_id" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp)
  user_id=$(id -u nobody 2>/dev/null) group_id=$(getent group nogroup | cut -d: -f3)
fi
mkdir -m 755 "$dir/users"
chmod 755 "$dir"
if [ -z "$user_id" ] || [ -z "$group_id" ] ||
  ! "${as_user[@]+"${as_user[@]}"}" test -x "$PINSCOPE" -a -x "$dir/users"; then
  echo "files of other users: not tried, no user nobody here that may run $PINSCOPE and reach $dir/users"
else
  n=0
  # WHAT|FOLDER MODE|ITS OWNER|FILE MODE|ITS OWNER|A SECOND NAME|WANT:
  # refused, in place or replaced.
  while IFS="|" read -r -u 3 what folder_mode folder_owner mode owner second want; do
    if [ "${#as_user[@]}" -eq 0 ] && [ "$folder_owner$owner" != useruser ]; then
      echo "$what: not tried, as only root may make root's files"
      continue
    fi
    n=$((n + 1))
    case_dir=$dir/users/$n path=$dir/users/$n/pic.svg
    mkdir "$case_dir"
    printf 'an older picture\n' >"$path"
    [ "$second" = yes ] && ln "$path" "$case_dir/also.svg"
    [ "$owner" = user ] && chown "$user_id:$group_id" "$path"
    [ "$folder_owner" = user ] && chown "$user_id:$group_id" "$case_dir"
    chmod "$mode" "$path"
    chmod "$folder_mode" "$case_dir"
    before=$(stat -c '%i %U:%G %a %h' "$path")
    run "${as_user[@]+"${as_user[@]}"}" "$LAUNCH" 2 "$RANKENV" -- "$PINSCOPE" -svg "$path"
    after=$(stat -c '%i %U:%G %a %h' "$path")
    expect_banner "$what"
    if [ "$want" = refused ]; then
      [ "$status" -eq 1 ] || fail "$what: exit status $status"
      has_line "$what" "pinscope: cannot write $path: Permission denied"
      [ "$(cat "$path")" = "an older picture" ] || fail "$what: the file changed"
    else
      no_error "$what"
      is_svg "$what" "$path"
    fi
    if [ "$want" = replaced ]; then
      [ "${after%% *}" != "${before%% *}" ] || fail "$what: written in place, not replaced"
      [ "${after#* }" = "${before#* }" ] || fail "$what: owner, mode or links were $before, now $after"
    else
      [ "$after" = "$before" ] || fail "$what: inode, owner, mode or links were $before, now $after"
    fi
    want_names=pic.svg
    if [ "$second" = yes ]; then
      want_names=$'also.svg\npic.svg'
      cmp -s "$path" "$case_dir/also.svg" || fail "$what: its second name holds another file"
    fi
    [ "$(ls -A "$case_dir")" = "$want_names" ] || fail "$what: the folder holds $(ls -A "$case_dir")"
    echo "$what: $want"
  done 3<<'CASES'
root's file the user may not write, in a folder anyone may write|777|root|644|root|no|refused
the user's own read-only file|755|user|444|user|no|refused
the user's own file of a second name|755|user|644|user|yes|in place
root's file the user may write|777|root|666|root|no|in place
the user's own file in root's folder|755|root|644|user|no|in place
the user's own file in the user's own folder|755|user|644|user|no|replaced
CASES
fi

# /dev/stdout (standard output a regular file) and /dev/null, over a /dev of
# each rank's own.
if ! unshare --mount /bin/true 2>/dev/null; then
  echo "/dev/stdout and /dev/null: not tried, no mount namespace here"
  finish
fi
cat >"$dir/owndev.sh" <<'SCRIPT'
# owndev.sh DIR RANKFILE PINSCOPE ARG...: runs pinscope over a /dev of its own
# with standard output in RANKFILE.RANK, then tells what /dev/stdout and
# /dev/null are.
d=$1/dev.$$ out=$2; shift 2
rank=${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}
mkdir "$d" && mount -t tmpfs -o mode=755 owndev "$d" || exit 99
mknod -m 666 "$d/null" c 1 3 && mknod -m 666 "$d/zero" c 1 5 &&
  mknod -m 666 "$d/urandom" c 1 9 && mknod -m 666 "$d/random" c 1 8 || exit 99
ln -s /proc/self/fd "$d/fd"
ln -s /proc/self/fd/0 "$d/stdin"; ln -s /proc/self/fd/1 "$d/stdout"; ln -s /proc/self/fd/2 "$d/stderr"
mkdir "$d/shm" "$d/pts" && mount --rbind /dev/shm "$d/shm" && mount --rbind /dev/pts "$d/pts" || exit 99
mount --move "$d" /dev || exit 99
"$@" >"$out.$rank"
status=$?
stat -c "rank $rank: %n %F" /dev/stdout /dev/null >&2
exit $status
SCRIPT
for target in /dev/stdout /dev/null; do
  rm -f "$dir"/out.*
  JOB_PROGRAM=unshare job 2 -- --mount bash "$dir/owndev.sh" "$dir" "$dir/out" "$PINSCOPE" -v -svg "$target"
  if [ "$status" -eq 99 ]; then
    echo "$target: not tried, no /dev of our own could be made here"
    continue
  fi
  expect_status "-svg $target"
  want=$'rank 0: /dev/stdout symbolic link\nrank 0: /dev/null character special file\n'
  [[ $err == *"$want"* ]] || fail "-svg $target: /dev after it: $err"
  [[ $(head -1 "$dir/out.0") == "MPI and OpenMP Corewatch v1.0" ]] || fail "-svg $target: no report first"
  [ -s "$dir/out.1" ] && fail "-svg $target: rank 1 wrote $(cat "$dir/out.1")"
  if [ "$target" = /dev/stdout ]; then
    sed -n '/^<?xml/,$p' "$dir/out.0" >"$dir/picture"
    is_svg "-svg /dev/stdout" "$dir/picture"
  else
    grep -q '<svg' "$dir/out.0" && fail "-svg /dev/null: the picture went to standard output"
  fi
done
finish
