#!/usr/bin/env python3
"""The real program's --benchmark-encode under Wine on the synthetic source: no Media Foundation
encoder opens there, so OpenH264 encodes after the one warning line, and the report says what
the encoder really produced.

Usage: benchmark_encode_win32_test.py WINE SORVAN_NATIVE_EXE
Exits 77 (skipped) on a build whose Direct3D device is not there yet.
"""
import json
import os
import subprocess
import sys
import tempfile

wine, program = sys.argv[1:3]
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


seconds, fps, bitrate = 3, 30, 1_000_000
with tempfile.TemporaryDirectory() as work:
    out_path = os.path.join(work, "out.json")
    err_path = os.path.join(work, "err.txt")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        status = subprocess.call(
            [wine, program, "--benchmark-encode", "--seconds", str(seconds), "--width", "640",
             "--height", "360", "--fps", str(fps), "--bitrate", str(bitrate)],
            stdout=out, stderr=err)
    raw = open(out_path, "rb").read()
    err_text = open(err_path, "rb").read().decode("utf-8", "replace")

if status != 0 and "D3D11CreateDevice is not available on this build yet" in err_text:
    print("skipped: no Direct3D device on this build")
    sys.exit(77)
if status != 0:
    sys.exit(f"status {status}; standard error:\n{err_text}")
report = json.loads(raw)
frames = seconds * fps
encoder = report["encoder_name"]
check(encoder.startswith("OpenH264 "), f"encoder_name {encoder!r}")
fallback = ("[sorvan-native] no hardware H.264 encoder opened, encoding in software with "
            f"{encoder}\n")
check(err_text.count(fallback) == 1, f"one fallback line wanted, standard error:\n{err_text}")
check(report["encoder_is_async"] is False, "OpenH264 is driven synchronously")
check(report["capture_backend"] == "SYNTHETIC", f"backend {report['capture_backend']}")
check(report["capture_mode"] == "gpu_vram_synthetic_motion", report["capture_mode"])
check((report["width"], report["height"], report["target_fps"]) == (640, 360, fps), "size")
check(report["frames_submitted"] == frames, f"frames_submitted {report['frames_submitted']}")
# OpenH264 holds nothing back and skips nothing: one access unit per frame.
check(report["packets_emitted"] == frames, f"packets_emitted {report['packets_emitted']}")
nal = report["nal_stats"]
keyframes = seconds  # the benchmark asks for a key frame every second
check(nal["idr_count"] == keyframes, f"idr_count {nal['idr_count']}")
check(nal["sps_count"] == keyframes and nal["pps_count"] == keyframes, f"parameter sets {nal}")
check(nal["non_idr_count"] == frames - keyframes, f"non_idr_count {nal['non_idr_count']}")
check(nal["total_nal_units"] == sum(v for k, v in nal.items() if k != "total_nal_units"),
      f"total {nal}")
check(report["total_bytes"] > 0, "no bytes")
actual = report["actual_bitrate_bps"]
check(bitrate * 0.5 < actual < bitrate * 1.5, f"actual_bitrate_bps {actual} for {bitrate}")
check(report["wgc_live_frames_acquired"] == 0, "live frames on the synthetic source")

if failures:
    print("\n".join(failures))
    print(json.dumps(report, indent=2))
    sys.exit(1)
print(f"benchmark-encode under Wine: {encoder}, {actual} bit/s, "
      f"{report['avg_gpu_encode_ms']:.2f} ms per frame encoding")
