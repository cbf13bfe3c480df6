#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/emitter.h"
#include "core/result.h"
#include "dispatch/mutex.h"
#include "dispatch/queue.h"
#include "image/image.h"
#include "image/jpeg_encoder.h"
#include "streaming/window_frame_stream.h"

namespace glimpse {

// The system calls of the frame socket, replaceable in tests. Each returns what the POSIX call
// returns and sets errno the same way.
struct FrameSocketSystem {
  // A local stream socket.
  std::function<int()> openSocket;
  std::function<int(int fd, const sockaddr_un& address, socklen_t length)> connectSocket;
  // Writes without raising SIGPIPE when the peer has gone.
  std::function<ssize_t(int fd, const std::uint8_t* bytes, std::size_t count)> send;
  // Sets the socket's send buffer (SO_SNDBUF) to about `bytes`.
  std::function<void(int fd, std::size_t bytes)> setSendBufferSize;

  static FrameSocketSystem posix();
};

// The 4-byte little-endian length that precedes each JPEG on the frame socket.
std::array<std::uint8_t, 4> frameRecordPrefix(std::uint32_t byteCount);

// The whole computer-frames mode: connects to the host's listening Unix socket, announces
// `ready`, captures one window with a monitored WindowFrameStream and writes each frame it can
// keep up with as a length-prefixed JPEG record. At most one frame is encoded or written at a
// time; frames arriving meanwhile are dropped. The socket's send buffer is sized to the record
// being written, so a host that stalls finds at most about one stale record waiting when it reads
// again. Any failure is reported once and ends the process with status 1; a clean finish ends it
// with status 0. Either ends the process within kFinishDeadline even when the host does not read
// or the capture does not stop.
class ComputerFrameTap : public std::enable_shared_from_this<ComputerFrameTap> {
 public:
  static constexpr int kMaximumDimension = 960;
  static constexpr double kScaleFactor = 2.0;
  static constexpr int kFramesPerSecond = 15;
  static constexpr double kJPEGQuality = 0.7;
  // The protocol's rule for the path: at most 104 bytes with its terminating zero, the size of
  // the address field on the host's first platform. Linux's field holds 108 bytes, so every
  // path the rule accepts fits.
  static constexpr std::size_t kSocketPathCapacity = 104;
  // How long an orderly finish (the frame being written, the capture stopping) may take.
  static constexpr Duration kFinishDeadline = std::chrono::milliseconds(75);

  // What the tap's WindowFrameStream uses.
  using Seam = WindowFrameStream::Seam;
  struct Options {
    Seam seam;
    std::uint32_t windowID = 0;
    std::optional<std::int32_t> ownerPID;
    // The host's listening Unix socket.
    std::string socketPath;
    FrameSocketSystem sockets = FrameSocketSystem::posix();
  };

  static std::shared_ptr<ComputerFrameTap> make(NDJSONEmitter& emitter, Dispatcher& dispatcher,
                                                Options options);
  ~ComputerFrameTap();
  ComputerFrameTap(const ComputerFrameTap&) = delete;
  ComputerFrameTap& operator=(const ComputerFrameTap&) = delete;

  // Returns at once; connecting and starting the capture run on the tap's queue.
  void start();
  // Returns at once: reports `failure`, then the shutdown runs on the tap's queue and ends the
  // process, or the deadline does. Only the first call counts.
  void finish(std::optional<GlimpseFailure> failure);

  const std::shared_ptr<Queue>& queue() const { return queue_; }

 private:
  ComputerFrameTap(NDJSONEmitter& emitter, Dispatcher& dispatcher, Options options);

  void startOnQueue();
  std::optional<int> connectToHost();
  void receive(const SharedImage& frame);
  void encodeAndWrite(const SharedImage& frame);
  bool writeAll(std::span<const std::uint8_t> bytes);
  void finishOnQueue(bool failed);
  void report(const GlimpseFailure& failure);
  void exitOnce(int status);

  NDJSONEmitter& emitter_;
  const std::uint32_t windowID_;
  const std::optional<std::int32_t> ownerPID_;
  const std::string socketPath_;
  Dispatcher& dispatcher_;
  const Seam seam_;
  const FrameSocketSystem sockets_;
  std::shared_ptr<Queue> queue_;
  // Reused for every frame; touched only on the tap's queue.
  JPEGEncoder encoder_;

  Mutex stateLock_;
  bool encodeInFlight_ GLIMPSE_GUARDED_BY(stateLock_) = false;
  bool stopped_ GLIMPSE_GUARDED_BY(stateLock_) = false;  // never returns to false
  bool exited_ GLIMPSE_GUARDED_BY(stateLock_) = false;
  TimerHandle finishDeadline_ GLIMPSE_GUARDED_BY(stateLock_);

  // Touched only on the tap's queue.
  std::shared_ptr<WindowFrameStream> stream_;
  int socketDescriptor_ = -1;
};

}  // namespace glimpse
