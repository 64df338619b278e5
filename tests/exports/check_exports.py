#!/usr/bin/env python3
"""Installs the build into a scratch stage and compares the dynamic symbols that each shipped
library and module defines with the names its host looks up (exports.txt). For a library that
applications link, every exported name must also be declared in its public headers, and every
name those headers export must be exported."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

# Names the toolchain's own instrumentation adds to every object in the sanitizer and fuzzing
# builds; they are not ours to list.
TOOLCHAIN_PREFIXES = ("__asan", "__ubsan", "__odr_asan", "__sancov", "__sanitizer", "___asan")


def read_table(path):
    """{installed path: {"names", "interface" (header paths), "outside"}} from the table file."""
    table, current = {}, None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line:
                continue
            if not line[0].isspace():
                current = table.setdefault(line.strip(), {"names": set(), "interface": [], "outside": set()})
                continue
            if current is None:
                sys.exit(f"{path}:{number}: names before the first file")
            words = line.split()
            if words[0] == "interface:":
                current["interface"] += words[1:]
            elif words[0] == "outside:":
                current["outside"].update(words[1:])
            else:
                current["names"].update(words)
    return table


def defined_symbols(nm, path):
    """[(name as the dynamic table has it, demangled name)] of the symbols the file defines."""
    def listing(*extra):
        out = subprocess.run([nm, "-D", "--defined-only", "--no-sort", "--format=posix", *extra, path],
                             check=True, capture_output=True, text=True).stdout
        # posix format: "name type value [size]"; demangled names contain spaces.
        return [re.fullmatch(r"(.*) [A-Za-z] [0-9a-f]+( [0-9a-f]+)?", line).group(1)
                for line in map(str.rstrip, out.splitlines()) if line]
    raw, demangled = listing(), listing("-C")
    return [(r, d) for r, d in zip(raw, demangled) if not r.startswith(TOOLCHAIN_PREFIXES)]


def elf_machine(path):
    """The e_machine field of an ELF file, or None for any other file."""
    with open(path, "rb") as f:
        head = f.read(20)
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    return int.from_bytes(head[18:20], "little" if head[5] == 1 else "big")


def base_name(demangled):
    """The identifier a header declares for a symbol: "ns::Class::method(int) const" gives
    "method", "typeinfo for ns::Class" gives "Class", "name@@VERSION" gives "name"."""
    name = demangled.split("@", 1)[0]
    name = re.sub(r"^(typeinfo name for|typeinfo for|vtable for) ", "", name)
    name = name.split("(", 1)[0].split("[abi:", 1)[0]
    name = name.rsplit("::", 1)[-1]
    return name.lstrip("~")


# A declaration carrying one of the export macros: "PREFIX_API type *name(" or "... name;".
EXPORTED_DECLARATION = re.compile(r"\b[A-Z0-9]+_(?:API|EXPORT)\b([^;{}()\n]*?)\b(\w+)\s*[(;\[]")


def header_names(paths):
    words, exported = set(), set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text = re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)
        text = re.sub(r"^\s*#.*$", " ", text, flags=re.M)
        words |= set(re.findall(r"\w+", text))
        for match in EXPORTED_DECLARATION.finditer(text):
            if not re.search(r"\b(class|struct)\b", match.group(1)):
                exported.add(match.group(2))
    return words, exported


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--prefix", required=True, help="the configured install prefix")
    parser.add_argument("--machine", required=True, type=int, help="the target's ELF machine number")
    args = parser.parse_args()

    table = read_table(args.table)
    faults = []
    with tempfile.TemporaryDirectory() as stage:
        subprocess.run([args.cmake, "--install", args.build], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DESTDIR=stage))
        # The table names files as the target has them, under /usr; the build may have been
        # configured with any prefix.
        prefix = os.path.join(stage, args.prefix.lstrip("/"))
        installed = {}  # as the table names it: where it is in the stage
        for root, _, files in os.walk(stage):
            for name in files:
                path = os.path.join(root, name)
                if os.path.islink(path):
                    continue
                shown = os.path.join("usr", os.path.relpath(path, prefix))
                machine = elf_machine(path)
                if machine != args.machine:
                    faults.append(f"{shown}: not an ELF object of the target (machine {machine}, "
                                  f"not {args.machine})")
                if re.search(r"\.so(\.|$)", name):
                    installed[shown] = path
        for path in sorted(installed.keys() - table.keys()):
            faults.append(f"{path}: installed but not in the table")
        for path in sorted(table.keys() - installed.keys()):
            faults.append(f"{path}: in the table but not installed")

        for path in sorted(installed.keys() & table.keys()):
            row = table[path]
            symbols = defined_symbols(args.nm, installed[path])
            names = {raw for raw, _ in symbols}
            for extra in sorted(names - row["names"]):
                faults.append(f"{path}: exports {extra}, which its host does not look up")
            for missing in sorted(row["names"] - names):
                faults.append(f"{path}: does not export {missing}")
            if row["interface"]:
                headers = [os.path.join(args.source, h) for h in row["interface"]]
                words, declared = header_names(headers)
                bases = {base_name(d) for _, d in symbols}
                for raw, demangled in symbols:
                    if base_name(demangled) not in words:
                        faults.append(f"{path}: exports {demangled}, which its public headers do not declare")
                for name in sorted(declared - bases - row["outside"]):
                    faults.append(f"{path}: its public headers export {name}, which it does not define")

    for fault in faults:
        print(fault)
    print(f"{len(table)} files checked" if not faults else f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
