# Helpers of the guest's tests (sourced by guest-tests). Every wait is bounded and waits for an
# event (a file, a tty, a process), looking again every 0.1 s.
tree=$(cd "$here/../.." && pwd)
cli="$tree/build/native/app/fennwick-cli"
modemsim="$tree/build/native/sim/fennwick-modemsim"
full_set="$tree/build/native/host/firmware_full"
small_set="$tree/build/native/host/firmware_small"
results="$run/results"
figures="$run/figures"
wrong=${FENNWICK_VM_WRONG:-}
mkdir -p "$run/tests"
: >"$results"
: >"$figures"

# The two processes of the whole update's transfer (the CLI and its simulated modem) go before the
# rest of the guest: its 2016 blocks of the largest archive must each follow the one before within
# 300 ms, while the tests beside it start programs (python, udevadm, ModemManager) that emulation
# makes slow. The other tests keep the guest's ordinary priority: ModemManager must see the ports
# while the updates run.
transfer_priority=(nice -n -10)

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
figure() { echo "figure: $*" >>"$figures"; }

# wait_until LIMIT_S COMMAND...: true as soon as COMMAND succeeds, false when LIMIT_S passed.
wait_until() {
  local limit=$1 tries
  shift
  for ((tries = limit * 10; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# A test is a function run in the background with its own folder; it calls `fail WHY` for each
# check that does not hold, and passes when it called none. The result goes to its own file.
t_dir() { echo "$run/tests/$1"; }
fail() { echo "$*" >>"$(t_dir "$test_name")/failures"; }
expect() {  # expect WHAT ACTUAL EXPECTED (an expectation named in FENNWICK_VM_WRONG is turned wrong)
  local what=$1 actual=$2 expected=$3
  [ "$wrong" = "$test_name:${what// /_}" ] && expected="not-$expected"
  [ "$actual" = "$expected" ] || fail "$what: got '$actual', expected '$expected'"
}
expect_match() {  # expect_match WHAT TEXT REGEX
  local what=$1 text=$2 regex=$3
  [ "$wrong" = "$test_name:${what// /_}" ] && regex="^this cannot match$"
  grep -qE -- "$regex" <<<"$text" || fail "$what: '$(head -c 300 <<<"$text" | tr '\n' '|')' does not match /$regex/"
}
start_test() {
  test_name=$1
  mkdir -p "$(t_dir "$1")"
  : >"$(t_dir "$1")/failures"
  now >"$(t_dir "$1")/started"
}
end_test() {
  local dir
  dir=$(t_dir "$test_name")
  if [ -s "$dir/failures" ]; then
    echo "FAIL $test_name ($(seconds_since "$(cat "$dir/started")") s): $(paste -sd ';' "$dir/failures")" >"$dir/result"
  else
    echo "PASS $test_name ($(seconds_since "$(cat "$dir/started")") s)" >"$dir/result"
  fi
}
run_test() {  # run_test NAME: runs test_NAME in the background
  (start_test "$1"; "test_$1"; end_test) &
  test_pids+=($!)
}
test_pids=()
finish_tests() {
  local p
  for p in "${test_pids[@]}"; do wait "$p"; done
  test_pids=()
  cat "$run"/tests/*/result >>"$results" 2>/dev/null
  rm -f "$run"/tests/*/result
}

# Each CLI run gets folders of its own, as a user of its own would have.
cli_env() {  # cli_env NAME: exports HOME and the XDG folders for NAME
  local base=/tmp/cli-$1
  mkdir -p "$base/home" "$base/run" "$base/state"
  chmod 700 "$base/run"
  export HOME=$base/home XDG_RUNTIME_DIR=$base/run XDG_STATE_HOME=$base/state
  unset FENNWICK_PORTS_DIR FENNWICK_REGISTRY FENNWICK_PAYLOAD_ROOT
}

start_udev() {
  mkdir -p /etc/udev/rules.d /run/udev
  cp "$tree/resources/udev/70-fennwick.rules" /etc/udev/rules.d/
  SYSTEMD_IGNORE_CHROOT=1 /lib/systemd/systemd-udevd --daemon --resolve-names=early >/dev/null 2>&1 || return 1
  SYSTEMD_IGNORE_CHROOT=1 udevadm trigger --action=add --subsystem-match=usb --subsystem-match=tty >/dev/null 2>&1
  SYSTEMD_IGNORE_CHROOT=1 udevadm settle --timeout=20
}
settle() { SYSTEMD_IGNORE_CHROOT=1 udevadm settle --timeout=20; }

# USB path of the host side of dummy controller N (dummy_udc.N is paired with dummy_hcd.N).
usb_path_of() {
  local bus
  bus=$(basename "$(ls -d /sys/devices/platform/dummy_hcd."$1"/usb* | head -n1)")
  echo "${bus#usb}-1"
}
# tty_at PATH IFACE: the tty name of interface IFACE (0 or 2) of the device at USB path PATH.
tty_at() { basename "$(ls -d /sys/bus/usb/devices/"$1":1."$2"/tty/tty* 2>/dev/null | head -n1)" 2>/dev/null; }
has_node() { [ -n "$(tty_at "$1" "$2")" ] && [ -c "/dev/$(tty_at "$1" "$2")" ]; }
devnum_at() { cat "/sys/bus/usb/devices/$1/devnum" 2>/dev/null; }
product_at() { cat "/sys/bus/usb/devices/$1/idProduct" 2>/dev/null; }

modem_pids=()
# launch_modem NAME CONTROLLER [simulator options...]: starts the simulated modem on a gadget on
# dummy_udc.CONTROLLER; its files are in $run/modem-NAME. modem_up NAME CONTROLLER waits until it
# is ready and its host side's ttys have their nodes, false when it did not come up.
launch_modem() {
  local name=$1 n=$2 dir=$run/modem-$1
  shift 2
  mkdir -p "$dir"
  local priority=()
  [ "$name" = plain ] && priority=("${transfer_priority[@]}")
  "${priority[@]}" "$modemsim" --gadget "$name" --udc "dummy_udc.$n" --usb-serial "SIM$n" --imei "35693803564381$n" --max-lifetime 280 \
    --ready-file "$dir/ready" --transcript "$dir/transcript.jsonl" --store-dir "$dir/store" \
    --reenum-delay-ms 100 --reenum-gap-ms 100 "$@" >"$dir/out.log" 2>&1 &
  modem_pids+=($!)
}
modem_up() {
  local path
  path=$(usb_path_of "$2")
  wait_until 20 test -s "$run/modem-$1/ready" && wait_until 20 has_node "$path" 0 && wait_until 20 has_node "$path" 2
}
stop_modems() {
  local p
  for p in "${modem_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${modem_pids[@]}"; do wait "$p" 2>/dev/null; done
  modem_pids=()
}

# stored_matches STORE SET: every archive of SET (header and payload) is in STORE byte for byte,
# and STORE holds nothing else. Prints what does not hold. (One process: starting programs is
# slow under emulation.)
stored_matches() {
  python3 - "$1" "$2" <<'PY'
import os, sys
store, folder = sys.argv[1], sys.argv[2]
stored = {}
for name in os.listdir(store) if os.path.isdir(store) else []:
    if name.endswith(".header.bin"):
        base = os.path.join(store, name[: -len(".header.bin")])
        with open(base + ".header.bin", "rb") as h, open(base + ".bin", "rb") as p:
            stored[name] = h.read() + p.read()
files = sorted(os.listdir(folder))
for name in files:
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    if data not in stored.values():
        print(name, "not stored byte for byte")
if len(stored) != len(files):
    print(len(stored), "archives stored,", len(files), "in the set")
PY
}

# keep_logs: the engine's traces of the test's CLI runs go to the test's folder.
keep_logs() { cp -r "$XDG_STATE_HOME/fennwick" "$(t_dir "$test_name")/logs" 2>/dev/null; }

# udev_rule_at PATH...: the udev rule gave the ttys of interfaces 00 and 02 and the USB device at
# each PATH what it promises.
udev_rule_at() {
  local path iface props node
  for path in "$@"; do
    for iface in 0 2; do
      node=/dev/$(tty_at "$path" "$iface")
      props=$(SYSTEMD_IGNORE_CHROOT=1 udevadm info -q property -n "$node" 2>&1)
      expect_match "$node ($path, product $(product_at "$path")) ignored by ModemManager" "$props" "^ID_MM_DEVICE_IGNORE=1$"
      expect_match "$node ($path) seat tags" "$props" "^TAGS=.*:uaccess:"
      expect_match "$node ($path) seat" "$props" "^TAGS=.*:seat:"
      expect_match "$node ($path) driver" "$props" "^ID_USB_DRIVER=cdc_acm$"
    done
    props=$(SYSTEMD_IGNORE_CHROOT=1 udevadm info -q property -p "/sys/bus/usb/devices/$path" 2>&1)
    expect_match "USB device $path ignored by ModemManager" "$props" "^ID_MM_DEVICE_IGNORE=1$"
  done
}
