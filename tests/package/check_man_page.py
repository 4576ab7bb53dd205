#!/usr/bin/env python3
"""The manual page says what the help texts say: groff renders it without warnings, and the words
of the overview and of every verb's --help appear in the rendered page in the same order; it has a
synopsis line for every verb and the sections FILES, ENVIRONMENT, EXIT STATUS and EXAMPLES. The
simulator's page (help2man's) renders without warnings and names the program.
Usage: check_man_page.py PROGRAM MAN_PAGE.gz SIMULATOR_MAN_PAGE.gz"""
import gzip
import os
import re
import subprocess
import sys
import tempfile


def unpacked(path, folder):
    # The installed pages are gzipped (gzip -9n): groff reads the plain text.
    with gzip.open(path, "rb") as packed:
        data = packed.read()
    plain = os.path.join(folder, os.path.basename(path)[:-3])
    with open(plain, "wb") as out:
        out.write(data)
    return plain


def render_checked(page):
    checked = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", page], capture_output=True, text=True)
    if checked.returncode != 0 or checked.stderr:
        sys.exit(f"groff warns about {page}:\n{checked.stderr}")
    # Plain ASCII, wide lines and no hyphenation, so that every word stays whole.
    return subprocess.run(["groff", "-man", "-Tascii", "-P-cbu", "-rLL=400n", "-rHY=0", page],
                          capture_output=True, text=True, check=True).stdout


def words(text):
    # Headings ("Verbs:") become section titles ("VERBS"): compare without case and final colon.
    return [w.lower().rstrip(":") for w in text.split()]


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        if not sys.argv[2].endswith(".gz") or not sys.argv[3].endswith(".gz"):
            sys.exit("the manual pages are not gzipped: " + " ".join(sys.argv[2:]))
        rendered = render_checked(unpacked(sys.argv[2], folder))
        simulator = render_checked(unpacked(sys.argv[3], folder))
    page_words = words(rendered)
    if "fennwick-modemsim" not in simulator or "--max-lifetime" not in simulator or "EXAMPLES" not in simulator:
        sys.exit("the simulator's manual page lacks its name, its options or its examples:\n" + simulator)

    overview = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    verbs = re.findall(r"^  ([a-z]+) ", overview.split("Verbs:\n", 1)[1].split("\n\n", 1)[0], re.M)
    if not verbs:
        sys.exit("no verbs found in --help:\n" + overview)
    texts = {"--help": overview}
    for verb in verbs:
        if verb != "help":
            texts[verb + " --help"] = subprocess.run([program, verb, "--help"], capture_output=True, text=True,
                                                     check=True).stdout
    failed = False
    for name, text in texts.items():
        # "Usage:" is the page's SYNOPSIS heading, not a word of it.
        wanted = [w for w in words(text) if w != "usage"]
        at = 0
        for index, word in enumerate(wanted):
            while at < len(page_words) and page_words[at] != word:
                at += 1
            if at == len(page_words):
                print(f"{name}: word {index} \"{word}\" (after \"{' '.join(wanted[max(0, index - 6):index])}\") "
                      "is missing from the manual page, or out of order")
                failed = True
                break
            at += 1
    for section in ("SYNOPSIS", "FILES", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"):
        if not re.search(r"^" + section + r"$", rendered, re.M):
            print(f"the manual page has no {section} section")
            failed = True
    synopsis = rendered.split("\nSYNOPSIS\n", 1)[-1].split("\nDESCRIPTION\n", 1)[0]
    for verb in verbs:
        if verb != "help" and not re.search(r"^\s+fennwick-cli " + verb + r"\b", synopsis, re.M):
            print(f"the synopsis has no line for {verb}")
            failed = True
    if failed:
        sys.exit(1)
    print(f"manual page: {len(texts)} help texts found in order ({len(page_words)} words)")


if __name__ == "__main__":
    main()
