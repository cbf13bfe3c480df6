# The host's end of the frame socket for the benchmarks: listens at argv[1], prints "listening",
# reads the length-prefixed records until the helper closes the connection and prints their
# count, their mean size and their rate.
import socket, struct, sys, time
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(1)
print("listening", flush=True)
connection, _ = listener.accept()
frames = total = 0
first = last = 0.0
def read(size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data
try:
    while True:
        (length,) = struct.unpack("<I", read(4))
        read(length)
        last = time.monotonic()
        first = first or last
        frames += 1
        total += length
except EOFError:
    pass
rate = (frames - 1) / (last - first) if frames > 1 else 0
print(frames, total // max(frames, 1), "%.1f" % rate, flush=True)
