# The guest "single": one simulated modem on each dummy controller, a test on each, side by side.
#   controller 0 (USB 1-1): ports, probe, the udev rule, a whole update with no settings
#   controller 1 (USB 2-1): a whole update while another process keeps the modem's first tty open
#   controller 2 (USB 3-1): the modem vanishes for good in the middle of a transfer
#   controller 3 (USB 4-1): a modem of another vendor, which ModemManager may probe
# (Four gadgets of two ACM functions each take the eight gadget-side ttys the kernel has.)
p0=$(usb_path_of 0)
p1=$(usb_path_of 1)
p2=$(usb_path_of 2)
p3=$(usb_path_of 3)
version=PLV_AT_BX470CAT14_V1.0.7
started_all=$(now)
launch_modem plain 0
launch_modem held 1
launch_modem vanish 2 --vanish-at-block 2
launch_modem other 3 --usb-vendor 1d6b --usb-product 0104
n=0
for m in plain held vanish other; do
  modem_up "$m" "$n" || echo "FAIL modems: the modem on controller $n did not come up" >>"$results"
  n=$((n + 1))
done
settle
figure "four simulated modems on gadgets up in $(seconds_since "$started_all") s"

# `ports` and `probe` with no settings take interface 00 of the modem at the lowest USB path.
test_ports_probe() {
  cli_env ports
  local tty0 tty2 out rc
  tty0=$(tty_at "$p0" 0)
  tty2=$(tty_at "$p0" 2)
  out=$("$cli" ports 2>&1)
  rc=$?
  expect "ports exit code" "$rc" 0
  expect_match "ports marks interface 00" "$out" "^ */dev/$tty0 +USB $p0 +4B5E:7A31 +interface 00 +cdc_acm +<- the modem$"
  expect_match "ports lists interface 02" "$out" "^ */dev/$tty2 +USB $p0 +4B5E:7A31 +interface 02 +cdc_acm$"
  expect "ports marks one tty" "$(grep -c '<- the modem' <<<"$out")" 1
  # The guest has a modem on each controller: probe lists them, --usb-path takes the one at p0.
  out=$("$cli" probe --json 2>&1)
  rc=$?
  expect "probe exit code" "$rc" 0
  expect_match "probe lists the modem at $p0" "$out" "\"type\":\"modem\",\"port\":\"/dev/$tty0\",\"place\":\"USB $p0\""
  out=$("$cli" probe --json --usb-path "$p0" 2>&1)
  rc=$?
  expect "probe --usb-path exit code" "$rc" 0
  expect_match "probe identity" "$out" "\"type\":\"identity\",\"port\":\"/dev/$tty0\",\"software_version\":\"$version\""
  grep -q '"cmd":"AT+GSN"' "$run/modem-plain/transcript.jsonl" || fail "probe: the modem on $p0 was not asked for its IMEI"
}

# The rule gives every tty of the modem and its USB device what it promises.
test_udev_rule() {
  udev_rule_at "$p0"
}

# ModemManager, running beside the updates, probes the modem of another vendor (so it does look
# at such ports) and filters out every port of the modems the rule names.
test_modemmanager() {
  local dir mm dbus node
  dir=$(t_dir "$test_name")
  if ! command -v ModemManager >/dev/null; then
    fail "ModemManager is not installed (scripts/install-deps installs it)"
    return
  fi
  mkdir -p /run/dbus
  dbus=$(dbus-daemon --system --fork --print-pid 2>"$dir/dbus.log") || { fail "the system bus did not start"; return; }
  ModemManager --log-level=DEBUG --log-file="$dir/mm.log" >"$dir/mm.out" 2>&1 &
  mm=$!
  wait_until 90 grep -q '"dir":"rx"' "$run/modem-other/transcript.jsonl" ||
    fail "ModemManager sent nothing to the modem of vendor 1d6b within 90 s"
  for node in "${mm_watched[@]}"; do
    expect_match "ModemManager on $node" "$(grep -F "(tty/$node)" "$dir/mm.log")" "port filtered: device is blocklisted"
  done
  figure "ModemManager sent $(grep -c '"dir":"rx"' "$run/modem-other/transcript.jsonl") lines to the modem of vendor 1d6b; it filtered ${mm_watched[*]} of vendor 4b5e"
  kill "$mm" 2>/dev/null
  wait "$mm" 2>/dev/null
  kill "$dbus" 2>/dev/null
}

# How fast archives went over the real driver: the largest archive's payload bytes over the time
# from its header block to its last data block, from the modem's transcript.
throughput() {
  python3 - "$1" <<'PY'
import json, sys
best = None
current = None
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("frame") == "header" and e.get("status") == "AA01":
        current = {"t0": e["t"], "bytes": 0, "t1": e["t"]}
    elif e.get("frame") == "data" and e.get("status") == "AA01" and current:
        current["bytes"] += e["bytes"]
        current["t1"] = e["t"]
    elif e.get("event") == "loaded" and current:
        if best is None or current["bytes"] > best["bytes"]:
            best = current
        current = None
if best and best["t1"] > best["t0"]:
    ms = best["t1"] - best["t0"]
    print("%d bytes in %d ms: %.1f MiB/s" % (best["bytes"], ms, best["bytes"] / 1048576 / (ms / 1000)))
PY
}
reenumerations() { grep -c '"event":"reenumerate"' "$1"; }

# A whole update with no settings: the modem at the lowest USB path, the carried set.
test_update_plain() {
  cli_env plain
  local before after out rc t0 problems
  before=$(devnum_at "$p0")
  t0=$(now)
  out=$("${transfer_priority[@]}" "$cli" update --yes 2>&1)
  rc=$?
  figure "one whole update (carried set, 7 archives, 4 re-enumerations) in the guest: $(seconds_since "$t0") s"
  echo "$out" >"$(t_dir "$test_name")/cli.out"
  keep_logs
  expect "exit code" "$rc" 0
  expect_match "result line" "$out" "^Result: update passed.* software version $version$"
  problems=$(stored_matches "$run/modem-plain/store" "$full_set")
  expect "archives in the store" "${problems:-all byte for byte}" "all byte for byte"
  after=$(devnum_at "$p0")
  expect "enumerations at $p0 during the update" "$((after - before))" 4
  expect "re-enumerations in the transcript" "$(reenumerations "$run/modem-plain/transcript.jsonl")" 4
  expect "product id at the end" "$(product_at "$p0")" 7a31
  find "$XDG_RUNTIME_DIR" "$HOME" -mindepth 1 >"$(t_dir "$test_name")/left" 2>&1
  figure "transfer over cdc_acm and dummy_hcd (largest archive): $(throughput "$run/modem-plain/transcript.jsonl")"
}

# Another process keeps the modem's first tty open: the re-enumerated modem comes back under
# another name, and the tool, given the first name, follows it by its USB path.
test_update_held() {
  cli_env held
  local first out rc problems last t0
  first=$(tty_at "$p1" 0)
  python3 -c 'import os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
print("held", flush=True)
time.sleep(250)' "/dev/$first" >"$(t_dir "$test_name")/holder" 2>&1 </dev/null &
  local holder=$!
  wait_until 10 grep -q held "$(t_dir "$test_name")/holder" || fail "the holder could not open /dev/$first"
  # The names the modem's interface-00 tty takes during the update, as udev announces them (one
  # process that waits for udev's events: a loop that looks every 0.1 s starts programs the whole
  # time, and under emulation they take the processor from the updates beside it).
  SYSTEMD_IGNORE_CHROOT=1 stdbuf -oL udevadm monitor --udev --subsystem-match=tty >"$(t_dir "$test_name")/events" 2>&1 &
  local watcher=$!
  wait_until 10 grep -q '^UDEV - ' "$(t_dir "$test_name")/events" || fail "udevadm monitor did not start"
  t0=$(now)
  out=$("$cli" update --yes --port "/dev/$first" --firmware "$small_set" 2>&1)
  rc=$?
  figure "update with the first tty held (small set): $(seconds_since "$t0") s"
  echo "$out" >"$(t_dir "$test_name")/cli.out"
  last=$(tty_at "$p1" 0)
  kill "$holder" "$watcher" 2>/dev/null
  wait "$holder" "$watcher" 2>/dev/null
  { echo "$first"; sed -n "s|^UDEV .* add  *.*/$p1:1\.0/tty/\([^/ ]*\) (tty)\$|\1|p" "$(t_dir "$test_name")/events"; } |
    awk 'NF && !seen[$0]++' >"$(t_dir "$test_name")/names"
  expect "exit code" "$rc" 0
  expect_match "result line" "$out" "^Result: update passed.* software version $version$"
  [ -n "$last" ] && [ "$last" != "$first" ] || fail "the modem came back as '$last', first it was $first"
  expect_match "names seen" "$(paste -sd ' ' "$(t_dir "$test_name")/names")" "^$first .+"
  problems=$(stored_matches "$run/modem-held/store" "$small_set")
  expect "archives in the store" "${problems:-all byte for byte}" "all byte for byte"
  expect "re-enumerations in the transcript" "$(reenumerations "$run/modem-held/transcript.jsonl")" 4
}

# The modem leaves the bus for good at the second data block: the run ends with 8 (its port did
# not come back) and leaves nothing behind: no payload, no private folder, no lock file.
test_vanish() {
  cli_env vanish
  local tty out rc pid left locks
  tty=$(tty_at "$p2" 0)
  "$cli" update --yes --port "/dev/$tty" --firmware "$small_set" --come-back-limit 5 >"$(t_dir "$test_name")/cli.out" 2>&1 &
  pid=$!
  wait "$pid"
  rc=$?
  out=$(cat "$(t_dir "$test_name")/cli.out")
  keep_logs
  expect "exit code" "$rc" 8
  grep -q '"event":"vanish","block":2' "$run/modem-vanish/transcript.jsonl" || fail "the modem did not vanish at block 2"
  [ ! -e "/sys/bus/usb/devices/$p2" ] || fail "a device is at $p2 after the modem vanished"
  left=$(find "$XDG_RUNTIME_DIR" "$HOME" -mindepth 1 ! -name fennwick-update.lock ! -type d 2>/dev/null)
  expect "files left in the run's folders" "${left:-none}" none
  # The private folder itself stays, empty, as after a passed update.
  left=$(find "$XDG_RUNTIME_DIR" -mindepth 1 -type d ! -path "$XDG_RUNTIME_DIR/fennwick" 2>/dev/null)
  expect "folders left in the runtime folder" "${left:-none}" none
  locks=$(grep -lx " *$pid" /run/lock/LCK..* 2>/dev/null)
  expect "lock files of the ended run" "${locks:-none}" none
}

run_test ports_probe
run_test udev_rule
finish_tests
# The ttys of the modems of vendor 4b5e that ModemManager finds at its start.
mm_watched=("$(tty_at "$p0" 0)" "$(tty_at "$p0" 2)" "$(tty_at "$p1" 0)" "$(tty_at "$p2" 0)")
run_test update_plain
run_test update_held
run_test vanish
run_test modemmanager
finish_tests
