# shellcheck shell=bash
# Sourced by the tools: the sample examples/msg.dat converted by a given
# program, and the result held against the expected bytes.
#
#   convert_sample XMSG DIR   converts a fresh copy of the sample in DIR
#                             (made anew), the console output in
#                             DIR/console.out
#   check_sample DIR          compares DIR's newmsg.dat and console.out with
#                             examples/newmsg.dat.expected and
#                             examples/console.expected byte for byte; shows
#                             each difference in hex and returns 1 if any

sample_hex() { od -A x -t x1z -v "$1"; }

convert_sample() {  # XMSG DIR
  rm -rf "$2" && mkdir -p "$2" && cp examples/msg.dat "$2/"
  (cd "$2" && "$1" </dev/null >console.out)
}

_sample_same() {  # NAME GOT EXPECTED
  cmp -s "$2" "$3" && return
  echo "--- $1 differs from $3 (- expected, + got):"
  diff <(sample_hex "$3") <(sample_hex "$2") || true
  return 1
}

check_sample() {  # DIR
  local same=0
  _sample_same newmsg.dat "$1/newmsg.dat" examples/newmsg.dat.expected || same=1
  _sample_same "the console output" "$1/console.out" examples/console.expected || same=1
  return "$same"
}
