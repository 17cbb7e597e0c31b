#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The compile commands clang-tidy reads, each once:

    lint_compile_commands.py BUILD_DIR OUT_DIR

writes OUT_DIR/compile_commands.json: BUILD_DIR's, less every command that
gives clang-tidy a translation unit it already has. A source built into
several targets (the test PKI into each HTTPS program, the tool's parts into
the tool, the tests and the fuzzers) has a command a target, and clang-tidy
runs every check once for each. Two commands of one source are one when
their preprocessed text is the same byte for byte and so are their flags
beyond the preprocessor's (-D, -U, -I and the like, and -fPIC or -fPIE,
whose whole effect on the checks the text shows): the checks then see the
same input twice. Commands that differ in anything else stay, as does any
the preprocessor fails on."""
import hashlib
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# Flags that only steer the preprocessor, joined to their value or followed
# by it; and the position-independent code of a library or a program, which
# the checks see only as the predefined macros __PIC__ and __PIE__.
PREPROCESSOR_FLAGS = ("-D", "-U", "-I", "-isystem", "-iquote", "-idirafter")
POSITION_FLAGS = {"-fPIC", "-fpic", "-fPIE", "-fpie"}
# The output and its dependency file, which do not change what is compiled.
OUTPUT_FLAGS = {"-o", "-MF", "-MT", "-MQ"}
OUTPUT_SWITCHES = {"-c", "-MD", "-MMD"}


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def key(entry):
    """(file, the flags beyond the preprocessor's, a digest of the
    preprocessed text), or None when the preprocessor fails."""
    args = arguments(entry)
    compile_args, other_flags = [args[0]], []
    i = 1
    while i < len(args):
        arg = args[i]
        if arg in OUTPUT_FLAGS:
            i += 2
            continue
        if arg in OUTPUT_SWITCHES:
            i += 1
            continue
        compile_args.append(arg)
        if arg in PREPROCESSOR_FLAGS:
            compile_args.append(args[i + 1])
            i += 2
            continue
        if not arg.startswith(PREPROCESSOR_FLAGS) and arg not in POSITION_FLAGS:
            other_flags.append(arg)
        i += 1
    done = subprocess.run(compile_args + ["-E", "-o", "-"], cwd=entry["directory"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if done.returncode != 0:
        return None
    # The line marker after the predefined macros counts them; a predefined
    # macro the source reads shows in the text itself.
    text = b"\n".join(line for line in done.stdout.split(b"\n")
                      if not line.endswith(b' "<built-in>" 3'))
    return (entry["file"], tuple(other_flags), hashlib.sha256(text).hexdigest())


def main():
    build_dir, out_dir = sys.argv[1:3]
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        keys = list(pool.map(key, entries))
    seen = set()
    kept = []
    for entry, entry_key in zip(entries, keys):
        if entry_key is not None and entry_key in seen:
            continue
        seen.add(entry_key)
        kept.append(entry)
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump(kept, f, indent=2)
    print(f"clang-tidy reads {len(kept)} of {len(entries)} compile commands, the others the same "
          "as one of them")


if __name__ == "__main__":
    main()
