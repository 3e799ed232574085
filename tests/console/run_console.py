#!/usr/bin/env python3
"""Drives ostrel.exe under Wine in a real terminal (tmux); the script format is in README.md beside this file."""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Terminal:
    def __init__(self, socket):
        self.socket = socket

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True, text=True,
                              check=check)

    def screen(self):
        done = self.tmux("capture-pane", "-p", "-J", "-t", "t", check=False)
        return done.stdout

    def wait_for(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while True:
            text = self.screen()
            if predicate(text):
                return True, text
            if time.monotonic() > deadline:
                return False, text
            time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("script")
    options = parser.parse_args()
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    exe = os.path.abspath(options.exe)
    helpers = os.path.abspath(options.helpers)

    args, env, steps = [], {"OSTREL_STATE": "-"}, []
    with open(options.script, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            if not line.strip() or line.startswith("#"):
                continue
            key, _, rest = line.partition(":")
            rest = rest[1:] if rest.startswith(" ") else rest
            if key == "args":
                args = shlex.split(rest)
            elif key == "env":
                name, _, value = rest.partition("=")
                env[name] = value
            elif key in ("send", "type", "keys", "expect", "expect-regex", "exit", "sleep", "restart"):
                steps.append((key, rest, number))
            else:
                print(f"{options.script}:{number}: unknown key '{key}'")
                return 2

    folder = tempfile.mkdtemp(prefix="ostrel-console-")
    socket = "ostrel-" + os.path.basename(folder)
    term = Terminal(socket)
    status_file = os.path.join(folder, ".status")
    launcher = os.path.join(folder, ".run.sh")
    with open(launcher, "w") as f:
        f.write(". " + shlex.quote(os.path.join(root, "scripts", "env.sh")) + "\n")
        f.write("export WINEPATH=" + shlex.quote(windows_path(helpers)) + "\n")
        for name, value in env.items():
            f.write(f"export {name}={shlex.quote(value.replace('{tmp}', windows_path(folder)))}\n")
        f.write("cd " + shlex.quote(folder) + "\n")
        f.write("wine " + " ".join(shlex.quote(a) for a in [exe] + args) + "\n")
        f.write("echo $? > " + shlex.quote(status_file) + "\n")
        f.write("sleep 600\n")
    failures = []
    def start(name="t"):
        term.tmux("new-session", "-d", "-s", name, "-x", "100", "-y", "30", "bash " + shlex.quote(launcher))

    try:
        start()
        for key, rest, number in steps:
            where = f"{options.script}:{number}"
            if key == "send":
                term.tmux("send-keys", "-t", "t", "-l", rest)
                term.tmux("send-keys", "-t", "t", "Enter")
            elif key == "type":
                term.tmux("send-keys", "-t", "t", "-l", rest)
            elif key == "restart":
                # A second run in the same folder and environment, on a fresh screen; the first must have ended.
                if not os.path.exists(status_file):
                    failures.append(f"{where}: restart before the program exited:\n{term.screen()}")
                    break
                os.remove(status_file)
                # The new session starts before the old one goes, so the tmux server never exits in between.
                start("t2")
                term.tmux("kill-session", "-t", "t")
                term.tmux("rename-session", "-t", "t2", "t")
            elif key == "keys":
                term.tmux("send-keys", "-t", "t", *rest.split())
            elif key == "sleep":
                time.sleep(float(rest))
            elif key == "expect":
                ok, text = term.wait_for(lambda s: rest in s, 20)
                if not ok:
                    failures.append(f"{where}: screen lacks {rest!r}:\n{text}")
                    break
            elif key == "expect-regex":
                ok, text = term.wait_for(lambda s: re.search(rest, s, re.MULTILINE), 20)
                if not ok:
                    failures.append(f"{where}: screen does not match /{rest}/:\n{text}")
                    break
            elif key == "exit":
                deadline = time.monotonic() + 20
                while not os.path.exists(status_file) and time.monotonic() < deadline:
                    time.sleep(0.1)
                if not os.path.exists(status_file):
                    failures.append(f"{where}: the program did not exit:\n{term.screen()}")
                    break
                time.sleep(0.1)
                with open(status_file) as f:
                    status = f.read().strip()
                if status != rest.strip():
                    failures.append(f"{where}: exit status {status}, expected {rest.strip()}")
    finally:
        term.tmux("kill-server", check=False)
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
