#!/usr/bin/env python3
"""Self-update end to end: a copy of ostrel.exe in a release installation updates itself from test releases made
here and served as file URLs. The curl and tar stand-ins are put into the test prefix's system folder for the run
and taken away afterwards."""

import argparse
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
USAGE = "usage: ostrel --update [--check]\n"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def file_url(path):
    return "file:///Z:" + os.path.abspath(path)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def receipt(version, files):
    return json.dumps({"schemaVersion": 1, "name": "ostrel", "version": version,
                       "files": [{"path": p, "size": len(b), "sha256": digest(b)} for p, b in sorted(files.items())]})


def tree(folder):
    out = {}
    for base, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(base, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, folder).replace(os.sep, "/")] = digest(f.read())
    return out


class Setup:
    """One case's folder: app/ holds the installation, serve/ the release and its manifest."""

    def __init__(self, options):
        self.options = options
        self.folder = tempfile.mkdtemp(prefix="ostrel-e2e-update-")
        self.app = os.path.join(self.folder, "app")
        self.serve = os.path.join(self.folder, "serve")
        os.makedirs(self.app)
        os.makedirs(self.serve)
        with open(options.exe, "rb") as f:
            self.old_exe = f.read()
        with open(os.path.join(options.helpers, "fake_release.exe"), "rb") as f:
            self.fake_exe = f.read()
        installed = {"ostrel.exe": self.old_exe, "Commands/hello.kelm": b"\"hello\"\n"}
        for path, data in installed.items():
            self.write(os.path.join(self.app, path), data)
        self.write(os.path.join(self.app, "release.receipt.json"), receipt("0.7.0", installed).encode())
        self.env = dict(os.environ)
        self.env["OSTREL_STATE"] = "-"
        self.env["OSTREL_UPDATE_MANIFEST"] = file_url(os.path.join(self.serve, "manifest.json"))
        self.env["OSTREL_TEST_CURL_LOG"] = windows_path(os.path.join(self.folder, "curl.log"))
        self.env.pop("OSTREL_HOME", None)

    @staticmethod
    def write(path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def release_files(self, version="0.8.0", reports=None):
        behaviour = {"version": (reports or "ostrel " + version) + "\n", "eval": "3\n", "require_surroundings": True}
        return {"ostrel.exe": self.fake_exe, "fake_release.json": json.dumps(behaviour).encode(),
                "Commands/hello.kelm": b"\"hello again\"\n"}

    def publish(self, version="0.8.0", files=None, extra=None):
        files = files if files is not None else self.release_files(version)
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
            entries = dict(files)
            entries["release.receipt.json"] = receipt(version, files).encode()
            entries.update(extra or {})
            for name, data in entries.items():
                info = tarfile.TarInfo(name)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
        data = buffer.getvalue()
        self.write(os.path.join(self.serve, "release.tar"), data)
        manifest = {"schema": "ferrowind.manifest/1", "id": "ostrel", "platform": "windows-x64", "version": version,
                    "artifact": {"url": file_url(os.path.join(self.serve, "release.tar")), "sha256": digest(data),
                                 "bytes": len(data)}}
        self.write(os.path.join(self.serve, "manifest.json"), json.dumps(manifest).encode())

    def run(self, *args, exe=None):
        command = [self.options.wine, exe or os.path.join(self.app, "ostrel.exe")] + list(args)
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, cwd=self.folder, env=self.env,
                              timeout=120)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def curl_calls(self):
        path = os.path.join(self.folder, "curl.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def leftovers(self):
        return sorted(n for n in os.listdir(self.app) if n.startswith(".ostrel-update-"))

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def curl_arguments(protocols, output, url):
    return ["--silent", "--show-error", "--fail", "--location", "--proto", protocols, "--proto-redir", "=https",
            "--connect-timeout", "30", "--max-time", "900", "--output", output, url]


def expect(problems, what, actual, expected):
    if actual != expected:
        problems.append(f"{what} was {actual!r}\n      expected {expected!r}")


def case_usage(s, problems):
    for args in (["--update", "extra"], ["--update", "--check", "x"]):
        status, out, err = s.run(*args)
        expect(problems, f"{args} status", status, 2)
        expect(problems, f"{args} stderr", err, USAGE)
        expect(problems, f"{args} stdout", out, "")
    expect(problems, "curl calls", s.curl_calls(), [])


def case_check(s, problems):
    s.publish("0.8.0")
    before = tree(s.app)
    status, out, err = s.run("--update", "--check")
    expect(problems, "status", status, 10)
    expect(problems, "stdout", (out, err), ("UPDATE-AVAILABLE 0.7.0 0.8.0\n", ""))
    calls = s.curl_calls()
    expect(problems, "curl calls", len(calls), 1)
    if calls:
        output = calls[0][13]
        if not (output.endswith("/manifest.json") and ".ostrel-update-" in output and "\\" not in output):
            problems.append(f"manifest written to {output!r}")
        expect(problems, "curl arguments", calls[0],
               curl_arguments("=https,file", output, s.env["OSTREL_UPDATE_MANIFEST"]))
    expect(problems, "installation", tree(s.app), before)


def case_up_to_date(s, problems):
    before = tree(s.app)
    for version in ("0.7.0", "0.6.12"):
        s.publish(version)
        for args in (["--update"], ["--update", "--check"]):
            status, out, err = s.run(*args)
            expect(problems, f"{version} {args}", (status, out, err), (0, "UP-TO-DATE 0.7.0\n", ""))
    expect(problems, "installation", tree(s.app), before)
    expect(problems, "leftovers", s.leftovers(), [])


def case_full_update(s, problems):
    files = s.release_files("0.8.0")
    s.publish("0.8.0", files)
    status, out, err = s.run("--update")
    expect(problems, "result", (status, out, err), (0, "UPDATED 0.7.0 0.8.0\n", ""))
    expected = {p: digest(b) for p, b in files.items()}
    expected["release.receipt.json"] = digest(receipt("0.8.0", files).encode())
    installed = {p: d for p, d in tree(s.app).items() if not p.startswith(".ostrel-update-")}
    expect(problems, "installation", installed, expected)
    calls = s.curl_calls()
    expect(problems, "curl calls", len(calls), 2)
    if len(calls) == 2:
        archive = calls[1][13]
        if not archive.startswith(windows_path(s.app).replace("\\", "/") + "/.ostrel-update-"):
            problems.append(f"archive downloaded to {archive!r}")
        expect(problems, "archive arguments", calls[1],
               curl_arguments("=https,file", archive, file_url(os.path.join(s.serve, "release.tar"))))
    # What may stay of the staging folder is the replaced executable that was still running.
    for left in s.leftovers():
        kept = sorted(tree(os.path.join(s.app, left)))
        if kept not in ([], ["old/ostrel.exe"]):
            problems.append(f"{left} still holds {kept}")
    status, out, err = s.run("--version")
    expect(problems, "new executable", (status, out), (0, "ostrel 0.8.0\n"))


def case_failing_smoke_test(s, problems):
    s.publish("0.8.0", s.release_files("0.8.0", reports="ostrel 0.7.9"))
    before = tree(s.app)
    status, out, err = s.run("--update")
    expect(problems, "result", (status, out, err),
           (1, "", "error: update: the new executable does not report 0.8.0: ostrel 0.7.9\n"))
    expect(problems, "installation", tree(s.app), before)
    expect(problems, "leftovers", s.leftovers(), [])


def case_unsafe_archive_name(s, problems):
    s.publish("0.8.0", extra={"../escaped.txt": b"outside"})
    before = tree(s.app)
    status, out, err = s.run("--update")
    expect(problems, "result", (status, out, err),
           (1, "", "error: update: the archive holds an unsafe path: ../escaped.txt\n"))
    expect(problems, "installation", tree(s.app), before)
    expect(problems, "leftovers", s.leftovers(), [])
    for base, _, names in os.walk(s.folder):
        if "escaped.txt" in names:
            problems.append(f"escaped.txt was written in {base}")


def case_no_receipt(s, problems):
    s.publish("0.8.0")
    os.remove(os.path.join(s.app, "release.receipt.json"))
    status, out, err = s.run("--update")
    tail = (" holds no release.receipt.json: it is not a release installation, or an earlier update was "
            "interrupted (see any .ostrel-update-* folder there)\n")
    expect(problems, "status", (status, out), (1, ""))
    if not (err.startswith("error: update: ") and err.endswith("/app" + tail)):
        problems.append(f"stderr was {err!r}")


def case_built_in_location(s, problems):
    del s.env["OSTREL_UPDATE_MANIFEST"]
    url = "https://releases.ferrowind.dev/ostrel/manifest.json"
    status, out, err = s.run("--update", "--check")
    expect(problems, "result", (status, out, err),
           (1, "", f"error: update: cannot download {url}: curl: (6) Could not resolve host: {url}\n"))
    calls = s.curl_calls()
    expect(problems, "protocols", [c[5] for c in calls], ["=https"])


CASES = [
    ("usage errors", case_usage),
    ("check finds a newer release", case_check),
    ("up to date in both modes", case_up_to_date),
    ("a full update replaces the running executable", case_full_update),
    ("a failing smoke test changes nothing", case_failing_smoke_test),
    ("an unsafe archive name is refused before unpacking", case_unsafe_archive_name),
    ("a folder without a receipt is no installation", case_no_receipt),
    ("the built-in location is https only", case_built_in_location),
]


def system_folder():
    prefix = os.environ.get("WINEPREFIX") or os.environ.get("OSTREL_WINEPREFIX") or os.path.join(ROOT, ".wine")
    return os.path.join(prefix, "drive_c", "windows", "system32")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--wine", default=os.path.join(ROOT, "scripts", "wine-run"))
    options = parser.parse_args()
    options.exe = os.path.abspath(options.exe)
    options.helpers = os.path.abspath(options.helpers)

    folder = system_folder()
    if not os.path.isdir(folder):
        print(f"no Wine system folder at {folder}")
        return 2
    placed = []
    failed = 0
    try:
        for name in ("curl.exe", "tar.exe"):
            target = os.path.join(folder, name)
            source = os.path.join(options.helpers, name)
            # A stand-in left by a run that was killed is replaced; anything else is not ours to touch.
            if os.path.exists(target) and digest(open(target, "rb").read()) != digest(open(source, "rb").read()):
                print(f"{target} exists already and is no stand-in of these tests")
                return 2
            shutil.copyfile(source, target + ".tmp")
            os.replace(target + ".tmp", target)
            placed.append(target)
        for name, run in CASES:
            setup = Setup(options)
            problems = []
            try:
                run(setup, problems)
            except Exception as error:  # a broken case is a failed case, and the others still run
                problems.append(f"{type(error).__name__}: {error}")
            finally:
                setup.close()
            if problems:
                failed += 1
                print(f"FAIL {name}")
                for p in problems:
                    print(f"    {p}")
            else:
                print(f"ok   {name}")
    finally:
        for target in placed:
            os.remove(target)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
