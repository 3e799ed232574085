#!/usr/bin/env python3
"""Runs end-to-end cases of ostrel.exe under Wine; the case format is in README.md beside this file."""

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

BLOCK_KEYS = {"stdin", "stdout", "stderr", "stdout-contains", "stderr-contains", "stdout-regex", "stderr-regex"}
PATH_KEYS = {"file", "expect-file"}
LINE_KEYS = {"args", "env", "env-unset", "status", "timeout", "expect-no-file", "cwd", "mkdir", "link"}
RAW_KEYS = {k + "-raw" for k in BLOCK_KEYS}


class CaseError(Exception):
    pass


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Case:
    def __init__(self, name, source, line):
        self.name = name
        self.where = f"{source}:{line}"
        self.args = []
        self.env = {}
        self.env_unset = []
        self.status = 0
        self.timeout = 60
        self.blocks = {}
        self.files = []  # (relative path, text)
        self.expect_files = []
        self.expect_no_files = []
        self.mkdirs = []
        self.links = []  # (relative path of the link, its target as written)
        self.cwd = ""


def parse_literal(text, where):
    try:
        value = eval(text, {"__builtins__": {}}, {})  # a Python string literal, for exact bytes
    except Exception as e:
        raise CaseError(f"{where}: bad string literal: {e}")
    if not isinstance(value, (str, bytes)):
        raise CaseError(f"{where}: expected a string or bytes literal")
    return value


def parse_cases(path):
    cases = []
    current = None
    block = None  # (kind, target list) while reading indented lines
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()

    def close_block():
        nonlocal block
        if block is not None:
            kind, arg, content = block
            while content and content[-1] is None:
                content.pop()
            text = "".join((line or "") + "\n" for line in content)
            store(kind, arg, text)
            block = None

    def store(kind, arg, text):
        if kind == "file":
            current.files.append((arg, text))
        elif kind == "expect-file":
            current.expect_files.append((arg, text))
        else:
            current.blocks[kind] = text

    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        if block is not None:
            if line.startswith("  ") or line == "":
                if line == "":
                    block[2].append(None)  # layout, unless indented content follows
                else:
                    block[2].append(line[2:])
                continue
            close_block()
        if line.startswith("=== "):
            current = Case(line[4:].strip(), path, number)
            cases.append(current)
            continue
        if line.strip() == "" or line.startswith("#"):
            continue
        if current is None:
            raise CaseError(f"{where}: text before the first '=== NAME' line")
        key, sep, rest = line.partition(":")
        if not sep:
            raise CaseError(f"{where}: expected 'key: value'")
        key = key.strip()
        rest = rest.strip()
        if key in BLOCK_KEYS:
            if rest:
                raise CaseError(f"{where}: {key}: takes an indented block (or use {key}-raw)")
            block = (key, None, [])
        elif key in RAW_KEYS:
            store(key[:-4], None, parse_literal(rest, where))
        elif key in PATH_KEYS:
            block = (key, rest, [])
        elif key in ("file-raw", "expect-file-raw"):
            name, _, literal = rest.partition(" ")
            store(key[:-4], name, parse_literal(literal.strip(), where))
        elif key == "args":
            current.args = shlex.split(rest)
        elif key == "env":
            name, eq, value = rest.partition("=")
            if not eq:
                raise CaseError(f"{where}: env: NAME=VALUE")
            current.env[name] = value
        elif key == "env-unset":
            current.env_unset.append(rest)
        elif key == "status":
            current.status = int(rest)
        elif key == "timeout":
            current.timeout = float(rest)
        elif key == "expect-no-file":
            current.expect_no_files.append(rest)
        elif key == "mkdir":
            current.mkdirs.append(rest)
        elif key == "link":
            name, arrow, target = rest.partition(" -> ")
            if not arrow:
                raise CaseError(f"{where}: link: NAME -> TARGET")
            current.links.append((name.strip(), target.strip()))
        elif key == "cwd":
            current.cwd = rest
        else:
            raise CaseError(f"{where}: unknown key '{key}'")
    close_block()
    return cases


def run_case(case, options):
    folder = tempfile.mkdtemp(prefix="ostrel-e2e-")
    try:
        subst = {
            "{tmp}": windows_path(folder),
            "{tmp-unix}": folder,
            "{helpers}": windows_path(options.helpers),
            "{exe}": windows_path(options.exe),
            "{exe-dir}": windows_path(os.path.dirname(options.exe)),
        }
        # The same paths with doubled backslashes, for use inside Kelm string literals.
        for key in ("{tmp}", "{helpers}", "{exe}", "{exe-dir}"):
            subst[key[:-1] + "-kelm}"] = subst[key].replace("\\", "\\\\")

        def expand(text):
            for k, v in subst.items():
                text = text.replace(k, v)
            return text

        # A bytes literal is written as it stands, for input that is no valid UTF-8.
        def expand_bytes(text):
            if isinstance(text, bytes):
                for k, v in subst.items():
                    text = text.replace(k.encode(), v.encode())
                return text
            return expand(text).encode("utf-8")

        for d in case.mkdirs:
            os.makedirs(os.path.join(folder, d), exist_ok=True)
        for rel, text in case.files:
            target = os.path.join(folder, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(expand_bytes(text))
        for rel, target in case.links:
            os.symlink(target, os.path.join(folder, rel))
        env = dict(os.environ)
        env["WINEPATH"] = windows_path(options.helpers)
        for name in case.env_unset:
            env.pop(name, None)
        for name, value in case.env.items():
            env[name] = expand(value)
        # The tests never read or write the user's own vocabulary and history unless a case says so.
        env.setdefault("OSTREL_STATE", "-")
        stdin = expand_bytes(case.blocks.get("stdin", ""))
        command = [options.wine, options.exe] + [expand(a) for a in case.args]
        try:
            done = subprocess.run(command, input=stdin, capture_output=True, cwd=os.path.join(folder, case.cwd),
                                  env=env, timeout=case.timeout)
        except subprocess.TimeoutExpired:
            return [f"timed out after {case.timeout} s"]
        out = done.stdout.decode("utf-8", "replace")
        err = done.stderr.decode("utf-8", "replace")
        problems = []
        if done.returncode != case.status:
            problems.append(f"status {done.returncode}, expected {case.status}")
        for stream, actual in (("stdout", out), ("stderr", err)):
            exact = case.blocks.get(stream)
            contains = case.blocks.get(stream + "-contains")
            regex = case.blocks.get(stream + "-regex")
            if contains is not None:
                for piece in contains.split("\n")[:-1]:
                    if expand(piece) not in actual:
                        problems.append(f"{stream} lacks {expand(piece)!r}")
            if regex is not None:
                if not re.fullmatch(expand(regex), actual, re.DOTALL):
                    problems.append(f"{stream} does not match /{expand(regex)!r}/")
            if contains is None and regex is None:
                expected = expand(exact) if exact is not None else ""
                if actual != expected:
                    problems.append(f"{stream} was {actual!r}\n      expected {expected!r}")
        for rel, text in case.expect_files:
            target = os.path.join(folder, rel)
            if not os.path.isfile(target):
                problems.append(f"file {rel} missing")
                continue
            with open(target, "rb") as f:
                data = f.read()
            if data != expand_bytes(text):
                shown = data if len(data) < 4096 else data[:4096] + b"..."
                problems.append(f"file {rel} holds {shown!r}\n      expected {expand_bytes(text)[:4096]!r}")
        for rel in case.expect_no_files:
            if os.path.exists(os.path.join(folder, rel)):
                problems.append(f"file {rel} exists")
        return problems
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--wine", default=os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "wine-run"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    options.exe = os.path.abspath(options.exe)
    options.helpers = os.path.abspath(options.helpers)
    cases = []
    for path in options.files:
        cases.extend(parse_cases(path))
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        results = list(pool.map(lambda c: (c, run_case(c, options)), cases))
    for case, problems in results:
        if problems:
            failed += 1
            print(f"FAIL {case.name} ({case.where})\n  args: {case.args}")
            for p in problems:
                print(f"    {p}")
        else:
            print(f"ok   {case.name}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except CaseError as e:
        print(e)
        sys.exit(2)
