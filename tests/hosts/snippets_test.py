# SPDX-License-Identifier: MIT
"""The host programs of docs/hosts.md, cut out of the page as they stand,
built with Debian's toolchains and run against the sample service
(ZARNGEO_SAMPLE_URL) with nothing but libzarngeo.so.1 on the library path.

    snippets_test.py [--languages c,cpp,...] LIBRARY WORK_DIR [KOFFI_NODE_MODULES]

LIBRARY is the built libzarngeo.so.1. WORK_DIR is emptied and receives the
programs, a runtime folder holding only a copy of LIBRARY (what the
libzarngeo1 package installs) and a development folder with the unversioned
link to build against (what libzarngeo-dev adds). Every program of the page
runs the case table below and must print the expected line; the declarations
that lay the record out themselves are also run by a byte harness
(tests/hosts/record_bytes/) that fills the record with 0xAA, so the gap and
the tail are seen to survive and a failed transfer to write nothing. Also
checks that the C# declaration of the Windows zip's README.txt is the page's.
Prints one line per check and "N passed, N failed"; exits 0 only when all
pass. --languages runs only those (all eight unless given).
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOC = os.path.join(SOURCE, "docs", "hosts.md")
README = os.path.join(SOURCE, "packaging", "windows", "README.txt")
HARNESS = os.path.join(SOURCE, "tests", "hosts", "record_bytes")
INCLUDE = os.path.join(SOURCE, "include")

# The Debian packages' own tools, whatever else the machine has on its PATH.
CC, CXX = "/usr/bin/gcc", "/usr/bin/g++"
GO, RUSTC = "/usr/bin/go", "/usr/bin/rustc"
JAVA_HOME = "/usr/lib/jvm/default-java"
JNA = "/usr/share/java/jna.jar"
NODE, MCS, MONO, PYTHON = "/usr/bin/node", "/usr/bin/mcs", "/usr/bin/mono", "/usr/bin/python3"

LANGUAGES = ["c", "cpp", "python", "csharp", "node", "java", "go", "rust"]
FILL = 0xAA
FAILED = "transfer failed"
REFUSED = "http://127.0.0.1:1/flat"


def cases(base):
    """(name, url, kind, expected (status, code, coordKind, lat, lon, radius) or FAILED)."""
    position = (39.9042, 116.4074, 550)
    return [
        ("flat", base + "/flat", 0, (0, 0, 0) + position),
        ("nested", base + "/nested", 1, (0, 0, 2) + position),
        ("service error", base + "/flat/error", 0, (10001, 10001, 0, 0.0, 0.0, 0)),
        ("denied (unusable)", base + "/nested/denied", 1, (-1, -1, 0, 0.0, 0.0, 0)),
        ("wrong form (unusable)", base + "/nested", 0, (-1, -1, 0, 0.0, 0.0, 0)),
        ("empty body (unusable)", base + "/empty", 0, (-1, -1, 0, 0.0, 0.0, 0)),
        ("refused", REFUSED, 0, FAILED),
        ("space in the URL", base + "/flat?q=a b", 0, FAILED),
    ]


def cut_snippets(doc, into):
    """Writes every fenced block that follows a `<!-- file: LANG/NAME -->` line."""
    lines = open(doc, encoding="utf-8").read().split("\n")
    files = {}
    i = 0
    while i < len(lines):
        mark = re.fullmatch(r"<!-- file: ([a-z]+)/([\w.]+) -->", lines[i])
        if mark:
            if not lines[i + 1].startswith("```"):
                raise SystemExit(f"{doc}:{i + 2}: no fenced block after the file mark")
            end = lines.index("```", i + 2)
            key = (mark.group(1), mark.group(2))
            if key in files:
                raise SystemExit(f"{doc}:{i + 1}: {key[0]}/{key[1]} given twice")
            files[key] = "\n".join(lines[i + 2:end]) + "\n"
            i = end
        i += 1
    for (language, name), text in files.items():
        os.makedirs(os.path.join(into, language), exist_ok=True)
        with open(os.path.join(into, language, name), "w", encoding="utf-8") as out:
            out.write(text)
    return files


def readme_csharp(readme):
    """The indented code of README.txt's "From C#" section, up to its first prose line."""
    code, section = [], False
    for line in open(readme, encoding="utf-8").read().split("\n"):
        if line == "From C#":
            section = True
        elif not section:
            continue
        elif line.startswith("    "):
            code.append(line[4:])
        elif not line.strip():
            if code:
                code.append("")
        elif code:
            break
    while code and not code[-1]:
        code.pop()
    return "\n".join(code) + "\n"


def run(command, cwd=None, env=None, timeout=120):
    result = subprocess.run(command, cwd=cwd, env=env, timeout=timeout, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited {result.returncode}:\n{result.stdout}")
    return result.stdout


class Hosts:
    def __init__(self, library, work, koffi):
        self.work = work
        self.snippets = os.path.join(work, "snippets")
        self.runtime = os.path.join(work, "runtime")
        self.dev = os.path.join(work, "dev")
        os.makedirs(self.runtime)
        os.makedirs(self.dev)
        runtime_file = os.path.join(self.runtime, "libzarngeo.so.1")
        shutil.copy(os.path.realpath(library), runtime_file)
        os.symlink(runtime_file, os.path.join(self.dev, "libzarngeo.so"))
        self.koffi = koffi
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("LD_LIBRARY_PATH", "NODE_PATH")}
        self.env.update(LD_LIBRARY_PATH=self.runtime, JAVA_HOME=JAVA_HOME)
        if koffi:
            self.env["NODE_PATH"] = koffi

    def dir(self, language):
        return os.path.join(self.snippets, language)

    def harness(self, language, name):
        shutil.copy(os.path.join(HARNESS, name), self.dir(language))
        return os.path.join(self.dir(language), name)

    # Each build_LANGUAGE returns the commands that run its programs: "usage"
    # (the page's program), "bytes" (the byte harness, where the language
    # lays the record out itself) and "linked" (a program linked at build time).
    def build_c(self):
        return self.build_linked("c", CC, "-std=c11", "locate.c")

    def build_cpp(self):
        return self.build_linked("cpp", CXX, "-std=c++17", "locate.cpp")

    def build_linked(self, language, compiler, standard, source):
        program = os.path.join(self.dir(language), "locate")
        run([compiler, standard, "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I" + INCLUDE,
             "-o", program, source, "-L" + self.dev, "-lzarngeo"], cwd=self.dir(language))
        return {"usage": [program], "linked": program}

    def build_python(self):
        return {"usage": [PYTHON, os.path.join(self.dir("python"), "locate.py")],
                "bytes": [PYTHON, self.harness("python", "bytes.py")]}

    def build_csharp(self):
        d = self.dir("csharp")
        self.harness("csharp", "Bytes.cs")
        mcs = [MCS, "-nologo", "-warnaserror"]
        run(mcs + ["-out:Locate.exe", "ZarnGeo.cs", "Locate.cs"], cwd=d)
        run(mcs + ["-unsafe", "-out:Bytes.exe", "ZarnGeo.cs", "Bytes.cs"], cwd=d)
        # The page's library mapping, for the harness too.
        shutil.copy(os.path.join(d, "Locate.exe.config"), os.path.join(d, "Bytes.exe.config"))
        return {"usage": [MONO, os.path.join(d, "Locate.exe")],
                "bytes": [MONO, os.path.join(d, "Bytes.exe")]}

    def build_node(self):
        if not self.koffi:
            raise RuntimeError("no koffi: give the node_modules folder that holds it")
        return {"usage": [NODE, os.path.join(self.dir("node"), "locate.js")],
                "bytes": [NODE, self.harness("node", "bytes.js")]}

    def build_java(self):
        d = self.dir("java")
        self.harness("java", "Bytes.java")
        run([os.path.join(JAVA_HOME, "bin", "javac"), "-Werror", "-Xlint:all", "-cp", JNA,
             "-d", "classes", "ZarnGeo.java", "Locate.java", "Bytes.java"], cwd=d, env=self.env)
        java = [os.path.join(JAVA_HOME, "bin", "java"), "-XX:TieredStopAtLevel=1",
                "-cp", JNA + ":" + os.path.join(d, "classes")]
        return {"usage": java + ["Locate"], "bytes": java + ["Bytes"]}

    def build_go(self):
        d = self.dir("go")
        env = dict(self.env, CGO_ENABLED="1", CC=CC, CGO_CFLAGS="-I" + INCLUDE,
                   CGO_LDFLAGS="-L" + self.dev, GOCACHE=os.path.join(self.work, "go-cache"),
                   GOPATH=os.path.join(self.work, "go-path"), GO111MODULE="on", GOPROXY="off")
        run([GO, "mod", "init", "locate"], cwd=d, env=env)
        run([GO, "vet", "."], cwd=d, env=env)
        run([GO, "build", "-o", "locate", "."], cwd=d, env=env, timeout=300)
        return {"usage": [os.path.join(d, "locate")], "linked": os.path.join(d, "locate")}

    def build_rust(self):
        d = self.dir("rust")
        self.harness("rust", "bytes.rs")
        for main, out in (("main.rs", "locate"), ("bytes.rs", "bytes")):
            run([RUSTC, "--edition", "2021", "-D", "warnings", "-L", self.dev, "-o", out, main],
                cwd=d, timeout=300)
        return {"usage": [os.path.join(d, "locate")], "bytes": [os.path.join(d, "bytes")],
                "linked": os.path.join(d, "locate")}


USAGE = re.compile(r"status (-?\d+): code (-?\d+), coordKind (-?\d+), latitude (\S+), "
                   r"longitude (\S+), radius (-?\d+)")


def usage_verdict(output, expected):
    line = output.strip()
    if expected == FAILED:
        return line == FAILED
    match = USAGE.fullmatch(line)
    if not match:
        return False
    s, code, kind, lat, lon, radius = match.groups()
    return (int(s), int(code), int(kind), float(lat), float(lon), int(radius)) == expected


def bytes_verdict(line, expected):
    """The harness's "STATUS HEX" for one query: every field, and the bytes left alone."""
    status, hex_bytes = line.split()
    record = bytes.fromhex(hex_bytes)
    if len(record) != 32:
        return f"the record is {len(record)} bytes, not 32"
    if expected == FAILED:
        return None if int(status) == -1 and record == bytes([FILL]) * 32 else f"written: {line}"
    code, kind, gap, lat, lon, radius, tail = struct.unpack("<hh4sddh6s", record)
    if (int(status), code, kind, lat, lon, radius) != expected:
        return f"fields {(int(status), code, kind, lat, lon, radius)}"
    if gap + tail != bytes([FILL]) * 10:
        return f"gap or tail written: {hex_bytes}"
    return None


class Tally:
    def __init__(self):
        self.passed = self.failed = 0

    def verdict(self, ok, what, detail=""):
        shown = f": {detail}" if detail and not ok else ""
        print(f"{'ok  ' if ok else 'FAIL'} {what}{shown}", flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed += 1


def check_language(tally, hosts, language, programs, table):
    def run_here(command):
        return run(command, cwd=hosts.dir(language), env=hosts.env, timeout=60)

    if "linked" in programs:
        dynamic = run(["readelf", "-d", programs["linked"]])
        tally.verdict("Shared library: [libzarngeo.so.1]" in dynamic
                      and not re.search(r"\(R(UN)?PATH\)", dynamic),
                      f"{language}: the program needs libzarngeo.so.1 and has no run path", dynamic)
    for name, url, kind, expected in table:
        try:
            output = run_here(programs["usage"] + [url, str(kind)])
        except Exception as error:
            tally.verdict(False, f"{language}: {name}", str(error))
            continue
        tally.verdict(usage_verdict(output, expected), f"{language}: {name}", output.strip())
    if "bytes" not in programs:
        return
    try:
        arguments = [a for _, url, kind, _ in table for a in (url, str(kind))]
        lines = run_here(programs["bytes"] + arguments).strip().split("\n")
    except Exception as error:
        tally.verdict(False, f"{language}: record bytes", str(error))
        return
    for (name, _, _, expected), line in zip(table, lines + [""] * len(table)):
        problem = bytes_verdict(line, expected) if line else "no line"
        tally.verdict(problem is None, f"{language}: record bytes, {name}", problem)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--languages", default=",".join(LANGUAGES))
    parser.add_argument("library")
    parser.add_argument("work")
    parser.add_argument("koffi", nargs="?")
    args = parser.parse_args()
    languages = args.languages.split(",")
    if not os.environ.get("ZARNGEO_SAMPLE_URL") or not set(languages) <= set(LANGUAGES):
        sys.exit(__doc__)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    hosts = Hosts(args.library, work, os.path.abspath(args.koffi) if args.koffi else None)
    files = cut_snippets(DOC, hosts.snippets)
    table = cases(os.environ["ZARNGEO_SAMPLE_URL"])
    tally = Tally()

    tally.verdict(readme_csharp(README) == files.get(("csharp", "ZarnGeo.cs")),
                  "README.txt's C# declaration is the one in docs/hosts.md", "they differ")
    tally.verdict(os.listdir(hosts.runtime) == ["libzarngeo.so.1"],
                  "the runtime folder holds only libzarngeo.so.1")

    # Which toolchains these are, for the log.
    javac = os.path.join(JAVA_HOME, "bin", "javac")
    for tool in ([CC, "--version"], [GO, "version"], [RUSTC, "--version"], [javac, "-version"],
                 [NODE, "--version"], [MCS, "--version"], [PYTHON, "--version"]):
        try:
            print(f"     {tool[0]}: {run(tool).strip().splitlines()[0]}")
        except Exception as error:  # the build below fails for it
            print(f"     {tool[0]}: {str(error).splitlines()[0]}")

    # Compiling is the slow part: every language at once.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(languages)) as pool:
        builds = {language: pool.submit(getattr(hosts, "build_" + language))
                  for language in languages}
    for language in languages:
        if not os.path.isdir(hosts.dir(language)):
            tally.verdict(False, f"{language}: docs/hosts.md has no program")
            continue
        try:
            programs = builds[language].result()
        except Exception as error:  # a toolchain missing or a snippet that does not build
            tally.verdict(False, f"{language}: build", str(error))
            continue
        check_language(tally, hosts, language, programs, table)

    print(f"{tally.passed} passed, {tally.failed} failed")
    sys.exit(0 if tally.failed == 0 else 1)


if __name__ == "__main__":
    main()
