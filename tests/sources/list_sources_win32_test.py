#!/usr/bin/env python3
"""The real program's --list-sources under Wine against windows of known titles, sizes and styles.

Usage: list_sources_win32_test.py WINE SORVAN_NATIVE_EXE TEST_WINDOWS_EXE
"""
import json
import os
import subprocess
import sys
import tempfile
import time

wine, program, maker = sys.argv[1:4]
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


with tempfile.TemporaryDirectory() as work:
    ready = os.path.join(work, "ready")
    with open(os.path.join(work, "maker.log"), "wb") as log:
        windows = subprocess.Popen([wine, maker, "Z:" + ready], stdout=log, stderr=log)
    try:
        for _ in range(300):
            if os.path.exists(ready) and os.path.getsize(ready) > 0:
                break
            if windows.poll() is not None:
                sys.exit(f"the window maker ended with {windows.returncode}")
            time.sleep(0.1)
        maker_pid = int(open(ready).read().split()[0])
        out_path = os.path.join(work, "out.json")
        err_path = os.path.join(work, "err.txt")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            status = subprocess.call([wine, program, "--list-sources"], stdout=out, stderr=err)
        raw = open(out_path, "rb").read()
        err_bytes = open(err_path, "rb").read()
    finally:
        windows.kill()
        windows.wait()

check(status == 0, f"status {status}")
check(b"\r\n" not in raw, "the JSON lines end in CR LF")
check(raw.endswith(b"}\n"), "the JSON does not end with one newline")
check(err_bytes == b"", f"standard error: {err_bytes!r}")
record = json.loads(raw)
check(list(record) == ["monitors", "windows"], f"members {list(record)}")
# Pretty form: two-space indentation, ": " after keys.
check(raw.startswith(b'{\n  "monitors": [\n    {\n      "index": 0,'), "not the pretty form")

monitors = record["monitors"]
check(len(monitors) >= 1, "no monitor")
if monitors:
    first = monitors[0]
    check(list(first) == ["index", "hmonitor", "name", "adapter_name", "width", "height", "left",
                          "top", "is_primary"], f"monitor members {list(first)}")
    check(first["index"] == 0 and first["is_primary"], f"first monitor {first}")
    check((first["width"], first["height"]) == (1280, 1024), f"monitor size {first}")
    check(first["adapter_name"] != "", "no adapter claimed the monitor")
    check(first["name"].startswith("\\\\.\\DISPLAY"), f"monitor name {first['name']}")
    check([m["index"] for m in monitors] == list(range(len(monitors))), "indexes not in order")

ours = [w for w in record["windows"] if w["pid"] == maker_pid]
for w in ours:
    check(list(w) == ["hwnd", "pid", "title", "process_name", "width", "height"],
          f"window members {list(w)}")
    check(w["process_name"] == "test_windows_win32.exe", f"process name {w['process_name']}")
got = sorted((w["title"], w["width"], w["height"]) for w in ours)
want = sorted([("Plain Window", 400, 300), ("Padded Title", 300, 260), ("Square 200", 200, 200),
               ("Smile \U0001F600 Title", 320, 240)])
check(got == want, f"listed windows {got}, want {want}")
every_title = [w["title"] for w in record["windows"]]
for left_out in ("Tool Window", "Minimised Window", "Hidden Window", "Narrow 199", "Low 199"):
    check(left_out not in every_title, f"{left_out} is listed")

for f in failures:
    print("FAIL", f)
if failures:
    print(raw.decode("utf-8", "replace"))
print(f"{'0 passed, 1 failed' if failures else '1 passed, 0 failed'}")
sys.exit(1 if failures else 0)
