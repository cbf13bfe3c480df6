/*
 * Sends the frames of one window to the host as JPEG records over a Unix socket, and ends the
 * process when that is over. Connecting, encoding, writing and stopping run one after another on a
 * serial queue, which is why the socket and the stream need no lock. The flags that other threads
 * also reach are guarded by `stateLock_`: receive() uses them to turn frames away, finish() to act
 * once. A finish may be completed by the queue or by a deadline on the main queue, and exitOnce()
 * lets the first of them decide the status.
 */
#include "streaming/computer_frame_tap.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/file_io.h"
#include "core/lifecycle.h"
#include "core/timestamp.h"
#include "core/trace.h"
#include "dispatch/bind.h"
#include "streaming/window_frame_stream.h"

namespace glimpse {

FrameSocketSystem FrameSocketSystem::posix() {
  return {
      .openSocket = [] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); },
      .connectSocket =
          [](int fd, const sockaddr_un& address, socklen_t length) {
            return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
          },
      // Linux has no per-socket option against SIGPIPE; the per-call flag does the same.
      .send = [](int fd, const std::uint8_t* bytes,
                 std::size_t count) { return ::send(fd, bytes, count, MSG_NOSIGNAL); },
      // The kernel doubles the value for its bookkeeping, which leaves room for the record.
      .setSendBufferSize =
          [](int fd, std::size_t bytes) {
            // Limits the request to 64 MiB (67,108,864 bytes), which keeps the value within the
            // range of int before the cast.
            const int size = static_cast<int>(std::min<std::size_t>(bytes, 64 << 20));
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
          },
  };
}

// Shifting and truncating gives the same bytes whatever the machine's own byte order: 70,000 is
// 0x11170 and becomes 70 11 01 00 in hexadecimal.
std::array<std::uint8_t, 4> frameRecordPrefix(std::uint32_t byteCount) {
  return {static_cast<std::uint8_t>(byteCount), static_cast<std::uint8_t>(byteCount >> 8),
          static_cast<std::uint8_t>(byteCount >> 16), static_cast<std::uint8_t>(byteCount >> 24)};
}

// The callbacks are bound to weak_from_this(), which is empty unless a shared_ptr owns the object.
// That is why the constructor is private and start() is a separate step after it.
std::shared_ptr<ComputerFrameTap> ComputerFrameTap::make(NDJSONEmitter& emitter,
                                                         Dispatcher& dispatcher, Options options) {
  return std::shared_ptr<ComputerFrameTap>(
      new ComputerFrameTap(emitter, dispatcher, std::move(options)));
}

ComputerFrameTap::ComputerFrameTap(NDJSONEmitter& emitter, Dispatcher& dispatcher, Options options)
    : emitter_(emitter),
      windowID_(options.windowID),
      ownerPID_(options.ownerPID),
      socketPath_(std::move(options.socketPath)),
      dispatcher_(dispatcher),
      seam_(options.seam),
      sockets_(std::move(options.sockets)),
      queue_(dispatcher.makeSerialQueue("computer-frame-tap")) {}

ComputerFrameTap::~ComputerFrameTap() {
  if (socketDescriptor_ >= 0)
    ::close(socketDescriptor_);
}

void ComputerFrameTap::start() {
  queue_->async(bindWeak(weak_from_this(), &ComputerFrameTap::startOnQueue));
}

void ComputerFrameTap::finish(std::optional<GlimpseFailure> failure) {
  const bool failed = failure.has_value();
  {
    MutexLock lock(stateLock_);
    // Later calls leave here, before reporting, so a write failure that follows a finish already
    // under way adds no second error.
    if (stopped_)
      return;
    stopped_ = true;
    // The tap's queue may be blocked in a write to a host that does not read, and the capture
    // may not stop while the X server does not answer: the deadline ends the process anyway.
    finishDeadline_ = dispatcher_.mainQueue()->after(
        kFinishDeadline, bindWeak(weak_from_this(), [failed](ComputerFrameTap& tap) {
          tap.exitOnce(failed ? 1 : 0);
        }));
  }
  if (failure)
    report(*failure);
  // Queued even when finish() is called from the queue itself, as encodeAndWrite() does, so the
  // shutdown begins after that call has returned. The error was reported first, so this shutdown
  // cannot end the process ahead of it.
  queue_->async(
      bindWeak(weak_from_this(), [failed](ComputerFrameTap& tap) { tap.finishOnQueue(failed); }));
}

// The deadline and the end of the capture can arrive on different threads; whichever sets
// `exited_` first fixes the status. The lock is released before the process is ended.
void ComputerFrameTap::exitOnce(int status) {
  {
    MutexLock lock(stateLock_);
    if (exited_)
      return;
    exited_ = true;
    finishDeadline_.cancel();
  }
  exitProcess(status);
}

void ComputerFrameTap::report(const GlimpseFailure& failure) {
  emitter_.emitError(failure, timestampNow());
}

void ComputerFrameTap::startOnQueue() {
  const std::optional<int> descriptor = connectToHost();
  if (!descriptor) {
    // connectToHost() has already reported the reason, and neither `ready` nor a stream exists
    // yet.
    exitProcess(1);
    return;
  }
  socketDescriptor_ = *descriptor;
  trace("frame-tap", "connected to ", socketPath_);
  // Comes after the connection and before the capture, so the host is not told `ready` for a
  // socket that failed.
  emitter_.emitReady(seam_.capture.capturesCoveringWindows());

  stream_ = WindowFrameStream::make(
      dispatcher_, {.seam = seam_,
                    .windowID = windowID_,
                    .ownerPID = ownerPID_,
                    .maximumDimension = kMaximumDimension,
                    .scaleFactor = kScaleFactor,
                    .framesPerSecond = kFramesPerSecond,
                    .monitorsWindow = true,
                    .onFrame = bindWeak(weak_from_this(), &ComputerFrameTap::receive),
                    .onFailure = bindWeak(weak_from_this(),
                                          [](ComputerFrameTap& tap, const GlimpseFailure& failure) {
                                            tap.finish(failure);
                                          })});
  stream_->start();
}

// Lets connectToHost() copy a path of up to 104 bytes, its zero included, without checking against
// the platform's field.
static_assert(sizeof(sockaddr_un::sun_path) >= ComputerFrameTap::kSocketPathCapacity);

// On success the caller owns the descriptor; when connecting fails it is closed here.
std::optional<int> ComputerFrameTap::connectToHost() {
  // Counts the terminating zero: a path of 103 characters passes and one of 104 does not.
  if (socketPath_.size() + 1 > kSocketPathCapacity) {
    report({"socket_path_too_long", "The frame socket path is too long."});
    return std::nullopt;
  }
  const int fd = sockets_.openSocket();
  if (fd < 0) {
    report({"socket_unavailable", "Could not create the frame socket."});
    return std::nullopt;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath_.size() + 1);
  if (sockets_.connectSocket(fd, address, length) != 0) {
    // Turns errno into text before close(), which may overwrite it.
    const std::string reason = std::strerror(errno);
    trace("frame-tap", describeErrno("connecting to " + socketPath_, errno));
    ::close(fd);
    report({"socket_connect_failed", "Could not reach the host frame socket: " + reason});
    return std::nullopt;
  }
  return fd;
}

// The flag is set here and not on the queue, so a second frame arriving before the first has begun
// encoding is dropped too. At most one frame is therefore waiting or being written.
void ComputerFrameTap::receive(const SharedImage& frame) {
  {
    MutexLock lock(stateLock_);
    if (stopped_ || encodeInFlight_)
      return;
    encodeInFlight_ = true;
  }
  // Captures the frame by value, because the reference need not outlive this call.
  queue_->async(
      bindWeak(weak_from_this(), [frame](ComputerFrameTap& tap) { tap.encodeAndWrite(frame); }));
}

// A frame handed over before the finish request is still written: receive() turned away every
// frame after it.
void ComputerFrameTap::encodeAndWrite(const SharedImage& frame) {
  std::optional<std::span<const std::uint8_t>> jpeg;
  if (frame) {
    if (auto encoded = encoder_.encode(*frame, kJPEGQuality))
      jpeg = *encoded;
  }
  // An empty frame ends up here just like a failed encoding. Otherwise the comma operator sizes
  // the send buffer before the first byte is written, for example to 50,004 for a JPEG of 50,000
  // bytes. The prefix goes first, and if it fails the JPEG is not attempted.
  if (!jpeg) {
    finish(GlimpseFailure{"frame_encode_failed", "Could not encode a captured frame as JPEG."});
  } else if (sockets_.setSendBufferSize(socketDescriptor_, jpeg->size() + 4),
             !writeAll(frameRecordPrefix(static_cast<std::uint32_t>(jpeg->size()))) ||
                 !writeAll(*jpeg)) {
    finish(
        GlimpseFailure{"socket_write_failed", "The host frame socket stopped accepting frames."});
  }
  // Reached after a failure as well; finish() has set `stopped_` by then, so clearing the flag
  // lets no further frame in.
  MutexLock lock(stateLock_);
  encodeInFlight_ = false;
}

// A signal that lands on this thread mid-write is not the host going away: transferAll retries
// it.
bool ComputerFrameTap::writeAll(std::span<const std::uint8_t> bytes) {
  // A send may take only part of the bytes: if 600 of 1000 are accepted, the next call starts at
  // offset 600 with 400 left.
  return transferAll(bytes.size(), [&](std::size_t done, std::size_t left) {
    return sockets_.send(socketDescriptor_, bytes.data() + done, left);
  });
}

void ComputerFrameTap::finishOnQueue(bool failed) {
  // There is no stream if the tap is finished before it was started, so nothing has to be stopped.
  if (!stream_) {
    exitOnce(failed ? 1 : 0);
    return;
  }
  // Empties the member while the local pointer keeps the stream alive through the call to stop().
  std::shared_ptr<WindowFrameStream> stream = std::move(stream_);
  stream->stop(
      bindWeak(weak_from_this(), [failed](ComputerFrameTap& tap, const Result<void>& stop) {
        // A failed stop is reported only if no failure led here, which keeps it to one error, but
        // it makes the status 1 either way.
        if (!stop && !failed)
          tap.report({"capture_stop_failed", stop.failure().message});
        tap.exitOnce(!stop || failed ? 1 : 0);
      }));
}

}  // namespace glimpse
