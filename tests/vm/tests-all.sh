# The guest "all": two simulated modems on two dummy controllers, updated at once by `update --all`.
pa=$(usb_path_of 0)
pb=$(usb_path_of 1)
version=PLV_AT_BX470CAT14_V1.0.7
pd=$(usb_path_of 2)
launch_modem a 0
launch_modem b 1
# A modem in download mode beside them: the udev rule on its other product id; `update --all`
# takes modems in normal mode only (4B5E:7A31), so it must leave this one alone.
launch_modem download 2 --mode 1
modem_up a 0 || echo "FAIL modems: the modem on controller 0 did not come up" >>"$results"
modem_up b 1 || echo "FAIL modems: the modem on controller 1 did not come up" >>"$results"
modem_up download 2 || echo "FAIL modems: the modem on controller 2 did not come up" >>"$results"
settle

test_udev_rule_download() {
  expect "download-mode product id" "$(product_at "$pd")" 7a32
  udev_rule_at "$pd"
}

test_update_all() {
  cli_env all
  local out rc t0 problems before_a before_b
  before_a=$(devnum_at "$pa")
  before_b=$(devnum_at "$pb")
  t0=$(now)
  out=$("$cli" update --all --yes --firmware "$small_set" 2>&1)
  rc=$?
  figure "update --all of two modems (small set): $(seconds_since "$t0") s"
  echo "$out" >"$(t_dir "$test_name")/cli.out"
  keep_logs
  expect "exit code" "$rc" 0
  for m in a b; do
    problems=$(stored_matches "$run/modem-$m/store" "$small_set")
    expect "archives in modem $m's store" "${problems:-all byte for byte}" "all byte for byte"
    expect "re-enumerations of modem $m" "$(grep -c '"event":"reenumerate"' "$run/modem-$m/transcript.jsonl")" 4
  done
  expect "enumerations at $pa" "$(($(devnum_at "$pa") - before_a))" 4
  expect "enumerations at $pb" "$(($(devnum_at "$pb") - before_b))" 4
  expect "passed rows" "$(grep -cE "^/dev/ttyACM[0-9]+ +35693803564381[01] +passed " <<<"$out")" 2
  expect "commands to the modem in download mode" "$(grep -c '"dir":"rx"' "$run/modem-download/transcript.jsonl")" 0
}

run_test udev_rule_download
finish_tests
run_test update_all
finish_tests
