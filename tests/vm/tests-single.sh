# explore
start_modem m0 0 || fail "modem m0"
p=$(usb_path_of 0)
echo "path $p tty0 $(tty_at $p 0) tty2 $(tty_at $p 2) dev $(devnum_at $p) prod $(product_at $p)" >>"$run/explore"
cli_env x
"$cli" ports >>"$run/explore" 2>&1; echo "rc=$?" >>"$run/explore"
"$cli" ports --json >>"$run/explore" 2>&1
"$cli" probe >>"$run/explore" 2>&1; echo "rc=$?" >>"$run/explore"
"$cli" probe --json >>"$run/explore" 2>&1
SYSTEMD_IGNORE_CHROOT=1 udevadm info /dev/$(tty_at $p 0) >>"$run/explore" 2>&1
ls -la /dev/ttyACM* /dev/ttyGS* >>"$run/explore"
