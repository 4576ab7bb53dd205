# The guest "all": two simulated modems on two dummy controllers, updated at once by `update --all`.
pa=$(usb_path_of 0)
pb=$(usb_path_of 1)
version=PLV_AT_BX470CAT14_V1.0.7
launch_modem a 0
launch_modem b 1
modem_up a 0 || echo "FAIL modems: the modem on controller 0 did not come up" >>"$results"
modem_up b 1 || echo "FAIL modems: the modem on controller 1 did not come up" >>"$results"
settle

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
}

run_test update_all
finish_tests
