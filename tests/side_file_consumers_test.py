#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The page and the document of real runs, read by the programs people read them with:
# headless Chromium renders the page (its DOM against the output, the filter from the
# address, light and dark screenshots), tidy validates it, the JSON Schema and jq read the
# document, and every link of the page leads to an existing file and line. Runs on the
# examples and on a tree with includes in subdirectories and odd names.
#
#   side_file_consumers_test.py KALDREX EXAMPLES SOURCE_DIR WORK CHROMIUM TIDY JQ [--renew-picture]
#
# The README's picture, docs/page.png, is the light screenshot of the examples' page that this
# test takes, carrying the SHA-256 of the page it shows in a text chunk: the test checks that
# the picture shows the page the tool makes now (pixels differ between Chromium builds and
# fonts, the page's bytes do not). With --renew-picture (the build target page_picture) it
# writes its screenshot to docs/page.png instead of checking it.
import hashlib
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import zlib

import jsonschema

KALDREX, EXAMPLES, SOURCE_DIR, WORK, CHROMIUM, TIDY, JQ = sys.argv[1:8]
RENEW_PICTURE = sys.argv[8:] == ["--renew-picture"]
PICTURE_KEY = b"kaldrex-page-sha256"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def run_kaldrex(directory, args, page, document):
    environment = dict(os.environ, KALDREX_HTML=page, KALDREX_JSON=document, KALDREX_QUIET="1")
    environment.pop("KALDREX_HTML_SOURCE_URL", None)
    result = subprocess.run([KALDREX] + args, cwd=directory, env=environment,
                            capture_output=True)
    check(result.returncode == 0, f"kaldrex {args} in {directory} exited {result.returncode}")


def chromium(arguments):
    """Runs headless Chromium with a fresh profile; gives its standard output."""
    with tempfile.TemporaryDirectory() as profile:
        words = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            words.append("--no-sandbox")  # the sandbox refuses to run as root
        result = subprocess.run(words + arguments, capture_output=True, timeout=120)
        check(result.returncode == 0, f"chromium {arguments} exited {result.returncode}")
        return result.stdout


def file_url(path, fragment=""):
    return "file://" + urllib.parse.quote(os.path.abspath(path)) + fragment


class PageGroups(html.parser.HTMLParser):
    """The sections of <main>: their text with shown bytes read back, whether
    hidden (by their own attribute or their chunk's), and the links inside them (href, text,
    whether the header's)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.groups = []
        self.in_main = False
        self.in_section = False
        self.chunk_hidden = False
        self.in_byte = False
        self.link = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "main":
            self.in_main = True
        elif self.in_main and tag == "div":
            self.chunk_hidden = "hidden" in attributes
        elif self.in_main and tag == "section":
            self.groups.append({"id": attributes.get("id"),
                                "hidden": "hidden" in attributes or self.chunk_hidden,
                                "text": b"", "links": []})
            self.in_section = True
        elif self.in_main and tag == "span" and attributes.get("class") == "b":
            self.in_byte = True
        elif self.in_main and tag == "a":
            self.link = {"href": attributes.get("href"), "text": "",
                         "header": attributes.get("class") == "h"}

    def handle_endtag(self, tag):
        if tag == "main":
            self.in_main = False
        elif tag == "section":
            self.in_section = False
        elif tag == "span":
            self.in_byte = False
        elif tag == "a" and self.link is not None:
            self.groups[-1]["links"].append(self.link)
            self.link = None

    def handle_data(self, data):
        if not self.in_section:
            return
        if self.in_byte:
            check(len(data) == 4 and data.startswith("\\x"), f"a shown byte reads {data!r}")
            self.groups[-1]["text"] += bytes([int(data[2:], 16)])
        else:
            self.groups[-1]["text"] += data.encode("utf-8")
        if self.link is not None:
            self.link["text"] += data


def groups_of_dom(dom):
    parser = PageGroups()
    parser.feed(dom.decode("utf-8"))
    return parser.groups


def png_facts(path):
    """Width, height and the first pixel's RGB of a PNG of 8-bit RGB or RGBA."""
    with open(path, "rb") as picture:
        data = picture.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    idat = b""
    at = 8
    while at < len(data):
        length, = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    # The first pixel of the first row reads the same under every filter: nothing lies left
    # of it or above it.
    return width, height, tuple(raw[1:4]) if depth == 8 and colour in (2, 6) else None


def png_chunks(data):
    """The chunks of a PNG as (type, data) pairs."""
    chunks = []
    at = 8
    while at + 8 <= len(data):
        length, = struct.unpack(">I", data[at:at + 4])
        chunks.append((data[at + 4:at + 8], data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def with_page_hash(data, page_hash):
    """The PNG `data` with a tEXt chunk naming the page it shows, before its IEND."""
    text = PICTURE_KEY + b"\0" + page_hash.encode()
    chunk = (struct.pack(">I", len(text)) + b"tEXt" + text +
             struct.pack(">I", zlib.crc32(b"tEXt" + text)))
    end = data.rindex(b"IEND") - 4
    return data[:end] + chunk + data[end:]


def page_hash_of(data):
    for kind, chunk in png_chunks(data):
        if kind == b"tEXt" and chunk.startswith(PICTURE_KEY + b"\0"):
            return chunk[len(PICTURE_KEY) + 1:].decode()
    return None


def check_links(page, groups, label):
    directory = os.path.dirname(os.path.abspath(page))
    count = 0
    for group in groups:
        for link in group["links"]:
            href = link["href"]
            target, _, line = href.partition("#L")
            path = os.path.join(directory, urllib.parse.unquote_to_bytes(target).decode("utf-8"))
            if not os.path.isfile(path) or not line.isdigit():
                check(False, f"{label}: {href} leads to no file and line")
                continue
            with open(path, "rb") as source:
                lines = source.read().split(b"\n")
            number = int(line)
            check(1 <= number <= len(lines), f"{label}: {href} is past the file's end")
            text = lines[number - 1] if 1 <= number <= len(lines) else b""
            if link["header"]:
                check(text.startswith((b";***DT", b"/***DT")), f"{label}: {href} is no header")
            else:
                check(b"@" in text and b"tp" in text.lower(), f"{label}: {href} is no tp=@ line")
                check(link["text"].endswith("," + line), f"{label}: {link['text']} links {href}")
            count += 1
    return count


def check_run(label, directory, args, page, document, word):
    run_kaldrex(directory, args, page, document)
    output = open(os.path.join(directory, "out.txt"), "rb").read()
    text = output.replace(b"\r\n", b"\n")

    tidy = subprocess.run([TIDY, "-q", "-e", page], capture_output=True)
    check(tidy.returncode == 0, f"{label}: tidy says {tidy.stderr.decode(errors='replace')}")

    with open(os.path.join(SOURCE_DIR, "docs", "kaldrex-groups.schema.json")) as schema_file:
        schema = json.load(schema_file)
    with open(document, encoding="utf-8") as document_file:
        data = json.load(document_file)
    jsonschema.Draft202012Validator(schema).validate(data)
    counted = subprocess.run(
        [JQ, "-e", '.format == "kaldrex-groups" and .version == 1 and '
         '(.groups | length) == .counters.groups and '
         '([.stamps[].group] | all(. >= 0)) and (.stamps | length) > 0', document],
        capture_output=True)
    check(counted.returncode == 0, f"{label}: jq finds the document wrong: {counted.stdout}")

    groups = groups_of_dom(chromium(["--dump-dom", file_url(page)]))
    check(len(groups) == len(data["groups"]) > 0, f"{label}: {len(groups)} sections")
    check(b"".join(b"\n" + group["text"] for group in groups) == text,
          f"{label}: the page's groups are not the output's bytes")
    check(all(not group["hidden"] for group in groups), f"{label}: a group is hidden")

    # Case folded as the page's script folds it: ASCII letters here.
    filtered = groups_of_dom(chromium(["--dump-dom", file_url(page, "#filter=" + word)]))
    kept = [group["id"] for group in filtered if not group["hidden"]]
    matching = [group["id"] for group in groups
                if word.lower().encode() in group["text"].lower()]
    check(kept == matching and 0 < len(kept) < len(groups),
          f"{label}: #filter={word} kept {kept}, not {matching}")
    return check_links(page, groups, label), groups


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def odd_tree(root):
    """Includes into subdirectories whose names hold #, % and non-ASCII letters, and an
    input whose name holds a blank (an $include path ends at one)."""
    write(os.path.join(root, "top.asm"),
          b";***DT Top of the tree\n; tp=@ top value\n\n$include sub#dir/a#b.asm\n"
          b"$include 100%/p%41.asm\n$include \xc3\xbcnic\xc3\xb6de/\xc3\xa7a.asm\n")
    write(os.path.join(root, "with blank.asm"), b";***DT Blank\n;tp=@ blank\n")
    write(os.path.join(root, "sub#dir", "a#b.asm"),
          b";***DT+ Hash in the name\r\n; tp = @, first\r\n; UART baud rate\r\n;end\r\n")
    write(os.path.join(root, "100%", "p%41.asm"),
          b"/***DT Percent in the name\n * tp=@ uart\n * & <markup> \xff\n */\n")
    write(os.path.join(root, "\u00fcnic\u00f6de", "\u00e7a.asm"),
          "/***DT Caf\u00e9 \u2615\n * tp=@, \u00e9t\u00e9\n */\n".encode("utf-8"))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    examples = os.path.join(WORK, "examples")
    shutil.copytree(EXAMPLES, examples)
    pages = os.path.join(WORK, "pages")
    os.makedirs(pages)
    page = os.path.join(pages, "examples.html")
    links, _ = check_run("examples", examples,
                         ["-oout.txt", "main.asm", "driver.c", "driver.h"], page,
                         os.path.join(pages, "examples.json"), "error")
    check(links >= 6, f"examples: only {links} links checked")

    tree = os.path.join(WORK, "odd tree")
    odd_tree(tree)
    tree_page = os.path.join(tree, "pages", "tree page.html")
    os.makedirs(os.path.dirname(tree_page))
    links, _ = check_run("odd tree", tree, ["-oout.txt", "top.asm", "with blank.asm"], tree_page,
                         os.path.join(tree, "tree.json"), "uart")
    check(links == 10, f"odd tree: {links} links checked, not 10")

    # The README's one-liner, run as it is written there.
    readme = open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8").read()
    one_liner = [line for line in readme.splitlines() if line.startswith("jq ")]
    check(len(one_liner) == 1, "the README has no one jq line")
    if one_liner:
        shutil.copy(os.path.join(pages, "examples.json"), os.path.join(examples, "groups.json"))
        listed = subprocess.run(one_liner[0].replace("jq ", JQ + " ", 1), shell=True,
                                cwd=examples, capture_output=True)
        with open(os.path.join(examples, "groups.json"), encoding="utf-8") as document:
            data = json.load(document)
        expected = "".join(f"{stamp['value']}\t{data['groups'][stamp['group']]['header']}\n"
                           for stamp in data["stamps"])
        check(listed.stdout.decode() == expected and len(data["stamps"]) == 7,
              f"the README's jq line gives {listed.stdout}")

    # Screenshots in both schemes, kept as artefacts; the README shows the light one.
    shots = {}
    for scheme, flags in (("light", []), ("dark", ["--force-dark-mode",
                                                   "--blink-settings=preferredColorScheme=0"])):
        shot = os.path.join(WORK, f"page-{scheme}.png")
        chromium(flags + ["--hide-scrollbars", "--window-size=1000,760",
                          "--screenshot=" + shot, file_url(page)])
        shots[scheme] = png_facts(shot)
    light, dark = shots["light"], shots["dark"]
    check(light[2] is not None and sum(light[2]) > 600, f"the light page's corner is {light[2]}")
    check(dark[2] is not None and sum(dark[2]) < 150, f"the dark page's corner is {dark[2]}")
    shot = os.path.join(WORK, "page-light.png")
    with open(page, "rb") as shown:
        page_hash = hashlib.sha256(shown.read()).hexdigest()
    with open(shot, "rb") as picture:
        stamped = with_page_hash(picture.read(), page_hash)
    write(shot, stamped)
    readme_path = os.path.join(SOURCE_DIR, "docs", "page.png")
    if RENEW_PICTURE:
        write(readme_path, stamped)
    readme_picture = png_facts(readme_path)
    with open(readme_path, "rb") as picture:
        readme_hash = page_hash_of(picture.read())
    check(readme_picture[:2] == light[:2],
          f"docs/page.png is {readme_picture[:2]}, the test's screenshot {light[:2]}")
    check(readme_hash == page_hash,
          f"docs/page.png shows the page of SHA-256 {readme_hash}, the examples' page is now "
          f"{page_hash}: build the target page_picture to renew it")
    print(f"checked; screenshots in {WORK}")
    return 1 if failures else 0


sys.exit(main())
