#!/usr/bin/env python3
"""The manual page says what the help texts say: groff renders it without warnings, and the words
of the overview and of every verb's --help appear in the rendered page in the same order.
Usage: check_man_page.py PROGRAM MAN_PAGE"""
import re
import subprocess
import sys


def words(text):
    # Headings ("Verbs:") become section titles ("VERBS"): compare without case and final colon.
    return [w.lower().rstrip(":") for w in text.split()]


def main():
    program, page = sys.argv[1], sys.argv[2]
    checked = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", page], capture_output=True, text=True)
    if checked.returncode != 0 or checked.stderr:
        sys.exit(f"groff warns about {page}:\n{checked.stderr}")
    # Plain ASCII, wide lines and no hyphenation, so that every word stays whole.
    rendered = subprocess.run(["groff", "-man", "-Tascii", "-P-cbu", "-rLL=400n", "-rHY=0", page],
                              capture_output=True, text=True, check=True).stdout
    page_words = words(rendered)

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
    if "EXIT CODES" not in rendered:
        print("the manual page has no EXIT CODES section")
        failed = True
    if failed:
        sys.exit(1)
    print(f"manual page: {len(texts)} help texts found in order ({len(page_words)} words)")


if __name__ == "__main__":
    main()
