# The receiving end of a JPEG frame stream for the benchmarks, so that each one measures frames
# that arrived rather than time that passed.
#   frame_host.py socket PATH WARMUP COUNT: listens at PATH for the helper's length-prefixed
#     records (4-byte little-endian length, then the JPEG).
#   frame_host.py multipart PATH WARMUP COUNT: reads a multipart JPEG stream (GStreamer's
#     multipartmux, ffmpeg's mpjpeg) from the FIFO or file PATH.
# Prints "listening" once it is ready, "start" when frame WARMUP has arrived and "end" when
# frame WARMUP + COUNT has; when the stream ends, the frames between those two, their mean size
# and their rate. With SAVE set in the environment, the last frame measured is written there.
#   frame_host.py PATH: the helper's records at PATH, every frame after the first counted, and
#     no "start" or "end".
import os, socket, struct, sys, time

if len(sys.argv) == 2:
    mode, path, warmup, count, marks = "socket", sys.argv[1], 1, sys.maxsize, False
else:
    mode, path, marks = sys.argv[1], sys.argv[2], True
    warmup, count = int(sys.argv[3]), int(sys.argv[4])

if mode == "socket":
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    print("listening", flush=True)
    connection, _ = listener.accept()
    source = connection.makefile("rb")
else:
    print("listening", flush=True)
    source = open(path, "rb")


def read(size):
    data = source.read(size)
    if len(data) < size:
        raise EOFError
    return data


def records():
    while True:
        (length,) = struct.unpack("<I", read(4))
        yield read(length)


def parts():
    # Each part: a boundary line, headers with the length, an empty line, the JPEG.
    while True:
        length = None
        while True:
            line = source.readline()
            if not line:
                raise EOFError
            line = line.strip()
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
            elif not line and length is not None:
                break
        yield read(length)


frames = total = 0
first = last = 0.0
last_frame = b""
received = 0
try:
    for frame in records() if mode == "socket" else parts():
        received += 1
        if received == warmup:
            first = time.monotonic()
            if marks:
                print("start", flush=True)
        elif warmup < received <= warmup + count:
            frames += 1
            total += len(frame)
            last_frame = frame
            last = time.monotonic()
            if received == warmup + count and marks:
                print("end", flush=True)
except EOFError:
    pass
if os.environ.get("SAVE") and last_frame:
    with open(os.environ["SAVE"], "wb") as out:
        out.write(last_frame)
rate = frames / (last - first) if last > first else 0
print(frames, total // max(frames, 1), "%.1f" % rate, flush=True)
