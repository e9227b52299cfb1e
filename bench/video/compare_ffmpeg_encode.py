#!/usr/bin/env python3
"""Our encode path against FFmpeg's command-line encoder on the same input.

Both encode the same 1080p60 synthetic motion (FFmpeg gets it as raw BGRA on a pipe, made by
synthetic_stream) with libx264 and the same settings, paced at 60 frames per second, and the
CPU time (user + system) of each whole process is divided by the frame count. Before timing,
the x264 option strings that both streams carry are compared, so the settings are known equal.

usage: compare_ffmpeg_encode.py [BUILD_DIR] [--seconds N] [--runs N]
"""

import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile

FPS = 60
X264_ARGS = [
    "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=nv12",
    "-c:v", "libx264", "-preset", "superfast", "-tune", "zerolatency", "-profile:v", "high",
    "-coder", "cabac", "-b:v", "8M", "-maxrate", "8M", "-bufsize", "4000k", "-g", "60",
    "-bf", "0", "-qmax", "51", "-forced-idr", "1", "-x264-params", "no-deblock=1:aq-mode=0",
    "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709",
    "-color_trc", "bt709",
]
RAW_INPUT = ["-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r", str(FPS)]


def cpu_of_children(run):
    """CPU seconds (user + system) that the processes started by `run` used."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def ffmpeg_run(stream, frames, output_args, paced=True):
    """FFmpeg reading `frames` raw frames from the generator; only FFmpeg is timed."""
    gen = subprocess.Popen([stream, "frames", str(frames)], stdout=subprocess.PIPE)
    try:
        # The generator's own CPU is not FFmpeg's: time FFmpeg in a child of its own.
        cmd = (["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"]
               + (["-re"] if paced else []) + RAW_INPUT + ["-i", "-"] + output_args)
        timed = subprocess.run(
            [sys.executable, "-c", TIMER] + cmd, stdin=gen.stdout, capture_output=True,
            text=True, check=True)
        return float(timed.stdout.strip())
    finally:
        gen.stdout.close()
        gen.wait()


# Runs argv and prints the CPU seconds it used.
TIMER = (
    "import resource,subprocess,sys\n"
    "subprocess.run(sys.argv[1:],check=True)\n"
    "r=resource.getrusage(resource.RUSAGE_CHILDREN)\n"
    "print(r.ru_utime+r.ru_stime)\n")


def x264_options(path):
    data = open(path, "rb").read()
    m = re.search(rb"options: ([ -~]+)", data)
    return m.group(1).decode() if m else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    exe = os.path.join(args.build, "src/main/SorvanNative")
    stream = os.path.join(args.build, "bench/video/synthetic_stream")
    frames = FPS * args.seconds

    with tempfile.TemporaryDirectory() as tmp:
        ours_h264 = os.path.join(tmp, "ours.h264")
        ff_h264 = os.path.join(tmp, "ffmpeg.h264")
        subprocess.run([stream, "encode", str(FPS), ours_h264], check=True,
                       stderr=subprocess.DEVNULL)
        ours_opts = x264_options(ours_h264)
        # The thread count is part of the settings: FFmpeg gets the one our encoder chose.
        threads = re.search(r"\bthreads=(\d+)", ours_opts).group(1)
        x264_args = X264_ARGS + ["-threads", threads]
        ffmpeg_run(stream, FPS, x264_args + ["-frames:v", str(FPS), "-y", ff_h264], paced=False)
        ff_opts = x264_options(ff_h264)
        print(f"x264 options, ours:   {ours_opts}")
        if ours_opts != ff_opts:
            print(f"x264 options, FFmpeg: {ff_opts}")
            a, b = set(ours_opts.split()), set(ff_opts.split())
            print(f"SETTINGS DIFFER: ours only {sorted(a - b)}, FFmpeg only {sorted(b - a)}")
            return 1
        print("x264 options, FFmpeg: identical")

    ours, theirs, input_only = [], [], []
    for _ in range(args.runs):
        ours.append(cpu_of_children(lambda: subprocess.run(
            [exe, "--benchmark-encode", "--seconds", str(args.seconds)], check=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
        theirs.append(ffmpeg_run(stream, frames,
                                 x264_args + ["-frames:v", str(frames), "-f", "h264", "-y",
                                              os.devnull]))
        input_only.append(ffmpeg_run(stream, frames,
                                     ["-c", "copy", "-frames:v", str(frames), "-f", "null", "-"]))

    def ms(v):
        return statistics.median(v) * 1000 / frames

    print(f"{frames} frames of 1920x1080 at {FPS} fps, 8 Mbit/s, median of {args.runs} runs")
    print(f"ours   (--benchmark-encode):           {ms(ours):7.3f} ms CPU per frame")
    print(f"FFmpeg (pipe in, swscale, libx264):    {ms(theirs):7.3f} ms CPU per frame")
    print(f"  of which reading the pipe (FFmpeg, copy to null): {ms(input_only):.3f} ms")
    print(f"ratio FFmpeg / ours: {ms(theirs) / ms(ours):.2f}")
    print(f"ratio without FFmpeg's input cost: {(ms(theirs) - ms(input_only)) / ms(ours):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
