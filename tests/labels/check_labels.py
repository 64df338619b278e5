#!/usr/bin/env python3
"""Lists the tests ctest knows in a build tree and names each one that has no label."""

import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1:3]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    unlabelled = []
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not properties.get("LABELS"):
            unlabelled.append(test["name"])
    for name in unlabelled:
        print(f"{name}: no label")
    return 1 if unlabelled else 0


if __name__ == "__main__":
    sys.exit(main())
