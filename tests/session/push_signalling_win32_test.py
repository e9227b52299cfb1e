#!/usr/bin/env python3
"""A --push-test of the Windows program against the scripted answerer (started around this by
tests/whip/with_answerer.sh): the offer is POSTed, the answer accepted, the resource DELETEd.

Usage: push_signalling_win32_test.py WINE SORVAN_NATIVE_EXE
"""
import json
import os
import subprocess
import sys
import tempfile

wine, program = sys.argv[1:3]
origin = json.loads(os.environ["SORVAN_TEST_ORIGINS"])["http"]
log_path = os.environ["SORVAN_ANSWERER_LOG"]
failures = []

with tempfile.TemporaryDirectory() as work:
    out_path, err_path = os.path.join(work, "out"), os.path.join(work, "err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        status = subprocess.call([wine, program, "--push-test", "--motion", "--no-audio",
                                  "--room", "session", "--server", origin, "--seconds", "2",
                                  "--stun", "127.0.0.1:9"], stdout=out, stderr=err, timeout=120)
    out = open(out_path, "rb").read().decode("utf-8", "replace")
    err = open(err_path, "rb").read().decode("utf-8", "replace")

requests = [json.loads(line) for line in open(log_path)] if os.path.exists(log_path) else []
print(f"status {status}\nstdout:\n{out}\nstderr:\n{err}\nrequests: "
      f"{[(r['method'], r['target']) for r in requests]}")
seen = [(r["method"], r["target"]) for r in requests]
if seen != [("POST", "/obs/session/whip"), ("DELETE", "/resource/session")]:
    failures.append(f"requests {seen}")
if requests:
    offer = requests[0]["body"]
    for needed in ("m=video", "H264/90000", "a=sendonly", "a=setup:actpass",
                   "a=candidate:", "a=fingerprint:sha-256 "):
        if needed not in offer:
            failures.append(f"the offer lacks {needed}")
    headers = dict(requests[0]["headers"])
    if headers.get("Content-Type") != "application/sdp":
        failures.append(f"POST headers {headers}")
if len(requests) > 1 and requests[1]["body"]:
    failures.append("the DELETE carried a body")
# The answer was accepted; the answerer runs no ICE agent, so the push ends there. Wine's
# device has no video processor and Wine has no H.264 transform: the pipeline may say each
# once, then converts on the CPU and encodes with OpenH264.
lines = err.splitlines(keepends=True)
fallbacks = ("[sorvan-native] D3D11 video processor unavailable (",
             "[sorvan-native] no hardware H.264 encoder opened, encoding in software with OpenH264")
said = [[l for l in lines if l.startswith(f)] for f in fallbacks]
rest = "".join(l for l in lines if not any(l.startswith(f) for f in fallbacks))
if (status != 1 or any(len(s) > 1 for s in said)
        or rest != "[ERROR] push-test failed: ICE connection timed out\n"):
    failures.append(f"status {status}, stderr {err!r}")

for f in failures:
    print("FAIL", f)
print("0 passed, 1 failed" if failures else "1 passed, 0 failed")
sys.exit(1 if failures else 0)
