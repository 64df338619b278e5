#!/usr/bin/env python3
"""Checks the tests ctest knows in a build tree against the README: every test carries the label
of a deliverable of the README's table, or of one of the stand-ins and checks it names between
the "labels" markers, and each of those labels selects at least one test."""

import json
import re
import subprocess
import sys


def readme_labels(path):
    """(deliverables of the table, labels of the stand-ins and checks) as the README names them."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    table = text.split("## Deliverables", 1)[1].split("\n## ", 1)[0]
    deliverables = []
    for line in table.splitlines():
        cells = line.split("|")
        if len(cells) > 2 and "`" in cells[1]:
            deliverables += re.findall(r"`([^`]+)`", cells[1])
    others = re.search(r"<!-- begin: labels -->(.*?)<!-- end: labels -->", text, re.S)
    if not deliverables or not others:
        sys.exit(f"{path}: no deliverables table or no labels between the markers")
    return deliverables, re.findall(r"`([^`]+)`", others.group(1))


def main():
    ctest, build, readme = sys.argv[1:4]
    deliverables, others = readme_labels(readme)
    known = set(deliverables) | set(others)
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    faults, used = [], set()
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        labels = set(properties.get("LABELS", []))
        used |= labels
        if not labels & known:
            faults.append(f"{test['name']}: no label of a deliverable or stand-in "
                          f"(has: {' '.join(sorted(labels)) or 'none'})")
    for label in deliverables + others:
        if label not in used:
            faults.append(f"{label}: no test carries this label")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
