#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/) from the real formats.

Run from anywhere: make_corpus.py MAKE_FIRMWARE
MAKE_FIRMWARE is the make-firmware program of a build; it writes the small firmware set whose
archives seed the archive target and whose SHA256SUMS (sha256sum's format) seeds the sha256sums
target. The other seeds are written here: the device scripts follow
device_script.h, the replies are those of the modem's AT interface.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- device scripts (device_script.h) ---------------------------------------------------------

def ev(data):
    assert len(data) <= 0xDF
    return bytes([len(data)]) + data


OK = ev(b"\r\nOK\r\n")
ERROR = ev(b"\r\nERROR\r\n")
ACK = ev(b"\xaa\x01")
NAK = ev(b"\xaa\x02")
SILENCE = b"\xe0"  # 100 ms without a byte
VANISH = b"\xfb"


def mode(n):
    return ev(b"\r\n%%MODE: %d\r\n\r\nOK\r\n" % n)


def usb(n):
    return ev(b"\r\n%%USBMODEM: %d\r\n\r\nOK\r\n" % n)


# UpdateFirmware of secondary_boot.wrapped and productConfig.bin against a modem in modem mode.
START = (OK + OK                      # AT%DEBUG=99, AT%NVCLEAN
         + mode(0) + OK * 3           # mode set-up: AT%MODE?, AT+GMR, AT%IFWR, AT%ICOMPAT
         + mode(0)                    # AT%MODE?: not in download mode
         + OK + usb(0))               # AT%USBMODEM=0, AT%USBMODEM?
TO_DOWNLOAD = (OK + mode(0)           # ATE0, AT%MODE?
               + OK                   # AT%MODE=1; the port is found again and reopened
               + mode(1) + OK * 4     # mode set-up: AT%MODE?, AT+GMR, AT%IFWR, AT%IFLIST, AT%CHIPID
               + OK)                  # ATE0
FILE1 = OK + ACK + ACK + OK           # AT%LOAD, header block, data block, AT%PROG=2
PRODUCT_CONFIG = OK + OK + usb(1) + OK  # AT%MODE=0, AT%USBMODEM=1, AT%USBMODEM?, AT%MODE=1
FILE2 = PRODUCT_CONFIG + OK + ACK + ACK + OK
RECOVER = mode(1) + OK + OK + OK      # AT%MODE?, ATE1, AT%MODE=0, ATE1


def engine_seeds():
    write("engine", "passed", START + TO_DOWNLOAD + FILE1 + FILE2 + RECOVER)
    # Starts in download mode: two AT%MODE? give 1, and AT%MODE=0 brings it back first.
    in_download = (OK + OK + mode(1) + OK * 4 + mode(1) + mode(1)
                   + OK + mode(0) + OK * 3          # AT%MODE=0, reopened, mode set-up of mode 0
                   + OK + usb(0)
                   + OK + mode(0) + OK + mode(1) + OK   # to download mode; its set-up was done
                   + FILE1 + FILE2 + RECOVER)
    write("engine", "starts_in_download_mode", in_download)
    trail = ev(bytes(range(0x40, 0x80)))
    rejected = START + TO_DOWNLOAD + OK + ACK + NAK + trail + ACK + OK + FILE2 + RECOVER
    write("engine", "block_rejected_once", rejected)
    write("engine", "header_rejected_three_times", START + TO_DOWNLOAD + OK + NAK + NAK + NAK + RECOVER)
    write("engine", "mode1_refused", START + OK + mode(0) + (ERROR + SILENCE) * 7 + RECOVER)
    write("engine", "vanishes_in_transfer", START + TO_DOWNLOAD + OK + ACK + VANISH)
    write("engine", "silent", b"")
    write("engine", "garbled", ev(b"\r\nO\x00K\r\r\n%MODE: 99999999999999\r\n") + OK + b"\xf8" + ERROR)


def probe_seeds():
    def command(reply):
        return ev(reply) + SILENCE + SILENCE
    bivn = b"\r\nBX470,A1,HW01,PLV,CAT14,20130611,1.0.7,8060,0,1,PLV_AT_BX470CAT14_1.0.7 \r\n\r\nOK\r\n"
    gmr = b"\r\nBX470-CAT14\r\nPLV 1.0.7 build 8060\r\n\r\nOK\r\n"
    gsn = b"\r\n356789012345678\r\n\r\nOK\r\n"
    write("probe", "identity", ev(b"\r\nOK\r\n") + command(bivn) + command(gmr) + command(gsn))
    write("probe", "ati_only", SILENCE + ev(b"\r\nManufacturer: Fennwick\r\nModel: BX470\r\nOK\r\n")
          + command(bivn) + SILENCE * 40)
    write("probe", "short_fields", ev(b"\r\nOK\r\n") + command(b"\r\n,,,,,,,,,,x\r\n")
          + command(b"\r\n\r\n\r\n") + command(b"\r\n12345\r\n"))
    write("probe", "long_fields", ev(b"\r\nOK\r\n") + command(b"\r\n" + b"A" * 70 + b"," + b"B" * 12 + b",C" * 9
                                                       + b"," + b"V" * 90 + b"\r\nOK\r\n"))


def registry_seeds():
    head = "Windows Registry Editor Version 5.00\r\n\r\n"
    modem = ("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum]\r\n"
             "\"Count\"=dword:00000002\r\n"
             "\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&1a2b3c&0&0000\"\r\n"
             "\"1\"=\"USB\\\\VID_4B5E&PID_7A31&MI_02\\\\6&1a2b3c&0&0002\"\r\n"
             "\"NextInstance\"=dword:00000002\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000"
             "\\Device Parameters]\r\n\"PortName\"=\"COM5\"\r\n\"PollingPeriod\"=dword:00000000\r\n\r\n")
    write("registry", "modem_utf8", (head + modem).encode())
    write("registry", "modem_utf16", b"\xff\xfe" + (head + modem).encode("utf-16-le"))
    write("registry", "regedit4_lf", ("REGEDIT4\n\n" + modem.replace("\r\n", "\n")).encode())
    fallback = ("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\telnova_bx220_cdc_acm\\Enum]\r\n"
                "\"Count\"=dword:00000001\r\n\"0\"=\"usb\\\\vid_4b5e&pid_7a31&mi_00\\\\7&2b\"\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\kelva_r410up_cdc_acm\\Enum]\r\n"
                "\"Count\"=dword:00000001\r\n\"0\"=\"USB\\\\VID_1A2B&PID_0001\\\\5&aa\"\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1A2B&PID_0001\\5&aa\\Device Parameters]\r\n"
                "\"PortName\"=\"COM12\"\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\usb\\vid_4b5e&pid_7a31&mi_00\\7&2b\\Device Parameters]\r\n"
                "\"PortName\"=\"COM7\"\r\n")
    write("registry", "fallbacks", (head + fallback).encode())
    other = ("; a comment\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=\"y\"\r\n\r\n"
             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Data]\r\n@=\"default\"\r\n"
             "\"Binary\"=hex:01,02,03,\\\r\n  04,05\r\n\"Multi\"=hex(7):41,00,00,00\r\n\"Removed\"=-\r\n"
             "\"Quoted \\\"name\\\"\"=\"a\\\\b\"\r\n")
    write("registry", "other_roots_hex_deletions", (head + other + modem).encode())
    write("registry", "malformed", (head + modem + "not registry text\r\n").encode())


def settings_seeds():
    size = 2320

    def record(folder, port):
        def field(text, width):
            data = text.encode()
            return data + b"\0" * (width - len(data))
        names = ["modem.wrapped", "loader.wrapped", "mass_storage.wrapped", "secondary_boot.wrapped",
                 "factory_tests.wrapped", "nocd.iso.wrapped"]
        data = b"".join(field(folder + "\\" + n, 256) for n in names)
        data += field(folder, 256) + field("", 256) + b"\0" * 4 + field(folder + "\\productConfig.bin", 260)
        data += struct.pack("<ii", port, 115200)
        assert len(data) == size
        return data
    folder = "C:\\Users\\Owner\\AppData\\Local\\Temp\\Fennwick\\1a2b\\payload"
    full = record(folder, 5) + b"".join(record("", 0) for _ in range(7))
    write("settings", "channel0_com5", full)
    unterminated = bytes([0x41]) * (size * 8 - 8) + struct.pack("<ii", -7, 0)
    write("settings", "unterminated_fields", unterminated)
    write("settings", "short", full[:100])
    write("settings", "with_trailing_bytes", full + b"extra")


def cli_seeds():
    seeds = {
        "update_yes_port": ["update", "--yes", "--port", "COM7"],
        "update_device": ["update", "--port", "/dev/ttyACM0", "--json", "--timeout", "2.5"],
        "update_firmware": ["update", "--firmware", "/tmp/fw", "--verbose"],
        "probe": ["probe", "--timeout", "10", "--port", "7"],
        "inspect": ["inspect", "modem.wrapped", "-", "loader.wrapped"],
        "help": ["help", "update"],
        "ports": ["ports", "--help"],
        "unknown": ["flash", "--force"],
    }
    for name, arguments in seeds.items():
        write("cli_args", name, b"\0".join(a.encode() for a in arguments))


def outside_text_seeds():
    # What outside text looks like: a modem's answers (also hostile ones), the engine's trace with
    # its GBK lines and progress, file names and registry values.
    seeds = {
        "bivn": b"BX470,A1,HW01,PLV,CAT14,20130611,1.0.7,8060,0,1,PLV_AT_BX470CAT14_V1.0.7 ",
        "gmr": b"\r\nBX470-CAT14\r\nBD_PLVBX470A1V1.0.0B01\r\n\r\nOK\r\n",
        "imei_clear_screen": b"\x1b[2J\n3569380356",
        "osc52_clipboard": b"\x1b]52;c;ZWNobyBwd25lZA==\x07",
        "osc_title_st": b"\x1b]0;pwned\x1b\\PLV_AT_BX470CAT14_V1.0.7",
        "c1_utf8_and_raw": b"\xc2\x9b2J \x9b2J \xc2\x9d0;x\xc2\x9c",
        "bidi_and_separators": "abc\u202efed\u2028\u2066x\u2069".encode(),
        "gbk_trace": b"\nSelectMode: \xc4\xa3\xca\xbd\xc7\xd0\xbb\xbb\xca\xa7\xb0\xdc\n 10%\r 20%\r100%\n",
        "german_chinese_utf8": "Gr\u00f6\u00dfe \u00e4ndern \u56fa\u4ef6\u5347\u7ea7".encode(),
        "not_utf8": b"\xff\xfe\xc0\xaf\xed\xa0\x80\xe5\x9b",
        "registry_instance": b"USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000",
        "controls": bytes(range(0, 0x20)) + b"\x7f\\",
    }
    for name, data in seeds.items():
        write("outside_text", name, data)


def sums_seeds(digests):
    """digests: file name -> SHA-256 hex of the small set, as sha256sum prints them."""
    names = sorted(digests)
    text = "".join("%s  %s\n" % (digests[n], n) for n in names)
    write("sha256sums", "sha256sum_text_mode", text.encode())
    binary = "".join("%s *%s\r\n" % (digests[n].upper(), n) for n in names)
    write("sha256sums", "binary_mode_crlf_upper", binary.encode())
    commented = "# firmware set, checked by the release script\n\n" + text + "\n# end\n"
    write("sha256sums", "comments_and_blank_lines", commented.encode())
    write("sha256sums", "six_of_seven", "".join("%s  %s\n" % (digests[n], n) for n in names[1:]).encode())
    extra = text + "%s  README.txt\n" % ("0" * 64)
    write("sha256sums", "lists_a_missing_file", extra.encode())
    wrong = text.replace(digests[names[0]], digests[names[1]], 1)
    write("sha256sums", "wrong_digest", wrong.encode())
    write("sha256sums", "twice", (text + text.splitlines(True)[0]).encode())
    write("sha256sums", "path_in_name", ("%s  ../%s\n" % (digests[names[0]], names[0])).encode())
    write("sha256sums", "cut_line", text[:100].encode())
    write("sha256sums", "no_final_line_end", text.rstrip("\n").encode())
    # sha256sum escapes a name with a backslash or a line end and starts the line with "\".
    write("sha256sums", "escaped_name", ("\\%s  a\\nb\n" % digests[names[0]]).encode())


def json_seeds():
    # The first byte separates names from texts; the texts are what reaches --json from outside.
    def members(separator, *parts):
        return separator + separator.join(parts)
    gbk = "\u5f00\u59cb\u4e0b\u8f7d".encode("gbk")  # the engine's trace in code page 936
    write("json", "engine_log_gbk", members(b"|", b"type", b"log", b"text", b"[COM5] " + gbk + b" modem.wrapped"))
    write("json", "engine_log_utf8", members(b"|", b"type", b"log", b"text", "\u4e0b\u8f7d ok \u2713 \U0001F4F6".encode()))
    write("json", "identity_answers", members(b"\x00", b"type", b"identity", b"imei", b"356789012345678",
                                              b"firmware", b"BX470-CAT14\r\nPLV 1.0.7 build 8060", b"percent", b"\x07"))
    write("json", "hostile_answer", members(b"\x00", b"model", b"\x1b[2J\x1b]0;title\x07\x1b]52;c;ZWNobyBwd25lZA==\x07",
                                            b"imei", b"35678901234\n{\"forged\":1}", b"ok", b"\x02"))
    write("json", "not_utf8_not_gbk", members(b";", b"name", b"\xff\xfe\x80 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
                                              b"path", b"/dev/tty\x81"))
    write("json", "escapes", members(b"\t", b"quote\"back\\slash", b"\x7f\x1f\x00\b\f", b"number", b"\xff"))


def usb_seeds():
    # Six texts per tty, NUL-separated: device node, USB path, idVendor, idProduct,
    # bInterfaceNumber, driver, as udev and sysfs give them (attributes end in a line end).
    # A text of the one byte 0x01 stands for one udev does not know.
    def tty(node, path, vendor, product, interface, driver):
        return [node, path, vendor, product, interface, driver]

    def seed(*ttys):
        return b"\0".join(t.encode() for one in ttys for t in one)
    modem = tty("/dev/ttyACM0", "1-2", "4b5e\n", "7a31\n", "00\n", "cdc_acm")
    diag = tty("/dev/ttyACM1", "1-2", "4b5e\n", "7a31\n", "02\n", "cdc_acm")
    write("usb_devices", "one_modem", seed(modem, diag))
    write("usb_devices", "two_modems_hub", seed(tty("/dev/ttyACM4", "1-10", "4b5e\n", "7a31\n", "00\n", "cdc_acm"),
                                                 modem, diag,
                                                 tty("/dev/ttyACM2", "2-1.4.3", "4b5e\n", "7a31\n", "00\n", "cdc_acm")))
    write("usb_devices", "other_devices", seed(tty("/dev/ttyUSB0", "3-1", "1a2b\n", "0001\n", "00\n", "option"),
                                                tty("/dev/ttyUSB1", "3-1", "1a2b\n", "0001\n", "01\n", "option"),
                                                tty("/dev/ttyACM0", "usb1", "1d6b\n", "0002\n", "00\n", "hub")))
    write("usb_devices", "extra_id_first", seed(tty("1a2b:0001", "3-1", "1a2b\n", "0001\n", "00\n", "option"), modem))
    write("usb_devices", "missing_attributes", seed(tty("\x01", "1-2", "4b5e\n", "7a31\n", "00\n", "\x01"),
                                                     tty("/dev/ttyACM3", "\x01", "\x01", "zz\n", "", "cdc_acm")))


def archive_seeds(make_firmware):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([make_firmware, "--small", folder], check=True, stdout=subprocess.DEVNULL)
        digests = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                digests[name] = hashlib.sha256(f.read()).hexdigest()
        sums_seeds(digests)
        kept = ["secondary_boot.wrapped", "loader.wrapped", "mass_storage.wrapped", "productConfig.bin",
                "factory_tests.wrapped"]
        for name in kept:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            write("archive", name, data)
        with open(os.path.join(folder, "mass_storage.wrapped"), "rb") as f:
            data = bytearray(f.read())
    write("archive", "truncated.wrapped", bytes(data[:len(data) - 100]))
    bad_xor = bytearray(data)
    bad_xor[0x0C] ^= 0x01
    write("archive", "bad_xor.wrapped", bytes(bad_xor))
    write("archive", "tag_only", bytes(data[:8]))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    # Only the seeds written here are replaced: the other files of corpus/ are inputs that fuzzing
    # found, kept as regression cases.
    engine_seeds()
    probe_seeds()
    registry_seeds()
    settings_seeds()
    cli_seeds()
    outside_text_seeds()
    json_seeds()
    usb_seeds()
    archive_seeds(sys.argv[1])


if __name__ == "__main__":
    main()
