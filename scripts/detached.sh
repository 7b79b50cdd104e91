# Sourced. nuvra_detached CMD...: becomes CMD without the caller's open files beyond the three
# standard ones. Whatever CMD starts may outlive the caller (Wine's servers and services), and a
# lock or a pipe end it held would otherwise stay held for as long as they run. Call it in a
# subshell (or with &), as it replaces the shell it runs in.
nuvra_detached() {
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-"
  done
  exec "$@"
}
