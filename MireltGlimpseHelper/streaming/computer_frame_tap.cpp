#include "streaming/computer_frame_tap.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/lifecycle.h"
#include "core/timestamp.h"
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
  };
}

std::array<std::uint8_t, 4> frameRecordPrefix(std::uint32_t byteCount) {
  return {static_cast<std::uint8_t>(byteCount), static_cast<std::uint8_t>(byteCount >> 8),
          static_cast<std::uint8_t>(byteCount >> 16), static_cast<std::uint8_t>(byteCount >> 24)};
}

std::shared_ptr<ComputerFrameTap> ComputerFrameTap::make(
    NDJSONEmitter& emitter, std::uint32_t windowID, std::optional<std::int32_t> ownerPID,
    std::string socketPath, Dispatcher& dispatcher, const Platform& platform,
    FrameSocketSystem sockets) {
  return std::shared_ptr<ComputerFrameTap>(new ComputerFrameTap(emitter, windowID, ownerPID,
                                                                std::move(socketPath), dispatcher,
                                                                platform, std::move(sockets)));
}

ComputerFrameTap::ComputerFrameTap(NDJSONEmitter& emitter, std::uint32_t windowID,
                                   std::optional<std::int32_t> ownerPID, std::string socketPath,
                                   Dispatcher& dispatcher, const Platform& platform,
                                   FrameSocketSystem sockets)
    : emitter_(emitter),
      windowID_(windowID),
      ownerPID_(ownerPID),
      socketPath_(std::move(socketPath)),
      dispatcher_(dispatcher),
      platform_(platform),
      sockets_(std::move(sockets)),
      queue_(dispatcher.makeSerialQueue("computer-frame-tap")) {}

ComputerFrameTap::~ComputerFrameTap() {
  if (socketDescriptor_ >= 0)
    ::close(socketDescriptor_);
}

void ComputerFrameTap::start() {
  queue_->async(bindWeak(weak_from_this(), &ComputerFrameTap::startOnQueue));
}

void ComputerFrameTap::finish(std::optional<GlimpseFailure> failure) {
  queue_->async(bindWeak(weak_from_this(), [failure = std::move(failure)](ComputerFrameTap& tap) {
    tap.finishOnQueue(failure);
  }));
}

void ComputerFrameTap::report(const GlimpseFailure& failure) {
  emitter_.emitError(failure, timestampNow());
}

void ComputerFrameTap::startOnQueue() {
  const std::optional<int> descriptor = connectToHost();
  if (!descriptor) {
    exitProcess(1);
    return;
  }
  socketDescriptor_ = *descriptor;
  emitter_.emitReady();

  stream_ = WindowFrameStream::make(
      dispatcher_, platform_, windowID_, ownerPID_, kMaximumDimension, kScaleFactor,
      kFramesPerSecond, /*monitorsWindow=*/true,
      bindWeak(weak_from_this(), &ComputerFrameTap::receive),
      bindWeak(weak_from_this(),
               [](ComputerFrameTap& tap, const GlimpseFailure& failure) { tap.finish(failure); }));
  stream_->start();
}

std::optional<int> ComputerFrameTap::connectToHost() {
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
    const std::string reason = std::strerror(errno);
    ::close(fd);
    report({"socket_connect_failed", "Could not reach the host frame socket: " + reason});
    return std::nullopt;
  }
  return fd;
}

void ComputerFrameTap::receive(const SharedImage& frame) {
  {
    std::lock_guard lock(stateLock_);
    if (stopped_ || encodeInFlight_)
      return;
    encodeInFlight_ = true;
  }
  queue_->async(
      bindWeak(weak_from_this(), [frame](ComputerFrameTap& tap) { tap.encodeAndWrite(frame); }));
}

void ComputerFrameTap::encodeAndWrite(const SharedImage& frame) {
  {
    std::lock_guard lock(stateLock_);
    if (stopped_) {
      encodeInFlight_ = false;
      return;
    }
  }
  std::optional<std::span<const std::uint8_t>> jpeg;
  if (frame) {
    if (auto encoded = encoder_.encode(*frame, kJPEGQuality))
      jpeg = *encoded;
  }
  if (!jpeg) {
    finish(GlimpseFailure{"frame_encode_failed", "Could not encode a captured frame as JPEG."});
  } else if (!writeAll(frameRecordPrefix(static_cast<std::uint32_t>(jpeg->size()))) ||
             !writeAll(*jpeg)) {
    finish(
        GlimpseFailure{"socket_write_failed", "The host frame socket stopped accepting frames."});
  }
  std::lock_guard lock(stateLock_);
  encodeInFlight_ = false;
}

bool ComputerFrameTap::writeAll(std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count =
        sockets_.send(socketDescriptor_, bytes.data() + written, bytes.size() - written);
    // A signal that lands on this thread mid-write is not the host going away.
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

void ComputerFrameTap::finishOnQueue(const std::optional<GlimpseFailure>& failure) {
  {
    std::lock_guard lock(stateLock_);
    if (stopped_)
      return;
    stopped_ = true;
  }
  if (failure)
    report(*failure);
  const int status = failure ? 1 : 0;
  if (!stream_) {
    exitProcess(status);
    return;
  }
  std::shared_ptr<WindowFrameStream> stream = std::move(stream_);
  stream->stop(bindWeak(weak_from_this(), [failed = failure.has_value()](ComputerFrameTap& tap,
                                                                         const Result<void>& stop) {
    if (!stop && !failed)
      tap.report({"capture_stop_failed", stop.failure().message});
    exitProcess(!stop || failed ? 1 : 0);
  }));
}

}  // namespace glimpse
