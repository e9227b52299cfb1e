#!/usr/bin/env python3
"""The Windows sound layer against a real sound server: a private PulseAudio daemon with one
null sink as the default output, playing a 440 Hz tone, and that sink's monitor as the default
input. Runs the WASAPI test program and the program's --test-audio under Wine with it.

Usage: wasapi_pulse_win32_test.py WINE WASAPI_TEST_EXE SORVAN_NATIVE_EXE
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

wine, tests_exe, program = sys.argv[1:4]
failures = []
SINK = "sorvan_win_sink"


def run(argv, env, work, name, timeout=120):
    out_path, err_path = os.path.join(work, name + ".out"), os.path.join(work, name + ".err")
    # Into files first: Wine's output piped on was seen to get lost.
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        status = subprocess.call(argv, env=env, stdout=out, stderr=err, timeout=timeout)
    read = lambda p: open(p, "rb").read().decode("utf-8", "replace")
    return status, read(out_path), read(err_path)


with tempfile.TemporaryDirectory(prefix="sorvan-pulse-win-") as work:
    pulse_env = dict(os.environ, HOME=work, XDG_RUNTIME_DIR=work,
                     XDG_CONFIG_HOME=os.path.join(work, "config"), DISPLAY="")
    socket = os.path.join(work, "native")
    daemon = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
         "--realtime=no", "--high-priority=no", "--log-target=stderr",
         f"--load=module-null-sink sink_name={SINK} rate=48000 channels=2",
         f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}"],
        env=pulse_env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "pulse.log"), "wb"))
    client_env = dict(os.environ, PULSE_SERVER="unix:" + socket,
                      PULSE_COOKIE=os.path.join(work, "cookie"))
    player = None
    try:
        for _ in range(200):
            if subprocess.call(["pactl", "info"], env=client_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL) == 0:
                break
            time.sleep(0.05)
        else:
            sys.exit("pulseaudio did not come up")
        subprocess.check_call(["pactl", "set-default-sink", SINK], env=client_env)
        subprocess.check_call(["pactl", "set-default-source", SINK + ".monitor"], env=client_env)

        # Two minutes of tone, the same on both channels.
        tone = os.path.join(work, "tone.raw")
        frames = [int(round(8000 * math.sin(2 * math.pi * 440 * n / 48000))) for n in range(48000)]
        second = b"".join(struct.pack("<hh", v, v) for v in frames)
        with open(tone, "wb") as f:
            f.write(second * 120)
        player = subprocess.Popen(["pacat", "--playback", "--raw", "--format=s16le",
                                   "--rate=48000", "--channels=2", "--latency-msec=20",
                                   "--device=" + SINK, tone], env=client_env)
        time.sleep(0.5)

        status, out, err = run([wine, tests_exe, "--gtest_brief=1"], client_env, work, "gtest")
        print(f"WASAPI tests: status {status}\n{out}{err}")
        if status != 0:
            failures.append("the WASAPI tests failed")

        # The test mode never falls back: with an output whose loopback cannot start, it fails
        # with the failing call's error and prints no report.
        status, out, err = run([wine, program, "--test-audio", "--ms", "200"], client_env, work,
                               "test_audio")
        print(f"--test-audio: status {status}\nstdout: {out!r}\nstderr: {err!r}")
        if status != 1 or out != "" or not err.startswith("[ERROR] test-audio failed: ") \
                or "(HRESULT 0x88890003)" not in err or err.count("\n") != 1:
            failures.append(f"--test-audio gave status {status}, {out!r}, {err!r}")
        # Nor does a process that cannot be captured (Wine has no process loopback).
        status, out, err = run([wine, program, "--test-audio", "--ms", "200", "--pid", "4"],
                               client_env, work, "test_audio_pid")
        print(f"--test-audio --pid 4: status {status}\nstdout: {out!r}\nstderr: {err!r}")
        if status != 1 or out != "" or not err.startswith("[ERROR] test-audio failed: ") \
                or "(HRESULT 0x80070002)" not in err or err.count("\n") != 1:
            failures.append(f"--test-audio --pid 4 gave status {status}, {out!r}, {err!r}")
    finally:
        if player:
            player.kill()
            player.wait()
        daemon.terminate()
        daemon.wait()

for f in failures:
    print("FAIL", f)
print("0 passed, 1 failed" if failures else "1 passed, 0 failed")
sys.exit(1 if failures else 0)
