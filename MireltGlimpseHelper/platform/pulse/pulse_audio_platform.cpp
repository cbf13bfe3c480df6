#include "platform/pulse/pulse_audio_platform.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/trace.h"
#include "platform/pulse/sample_ring.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;

// Longest wait for the server: connecting, one query, or a stream becoming ready.
constexpr auto serverTimeout = 3s;
// The server's fragment size. Each fragment is handed to its reader as it arrives, so a fragment
// well under the meter's 33 ms tick means that every tick finds samples while there is sound,
// with room for late fragments; a longer one means fewer wake-ups of the server's thread and the
// reader's queue. 20 ms stays within one processing block of servers that deliver in blocks of
// about 21 ms (PipeWire's default quantum), where a longer request could be served in pairs of
// blocks, more than a tick apart.
constexpr auto fragmentDuration = 20ms;
// Samples a device may hold for its queue (enough for 8 channels at 192 kHz over 0.25 s).
constexpr std::size_t ringBytes = 8 * 192000 * sizeof(float) / 4;

// Identifiers: the kind in the top byte, index + 1 below (0 stays "none").
constexpr AudioObjectID sourceKind = 0x01000000;
constexpr AudioObjectID sinkKind = 0x02000000;
constexpr AudioObjectID tapKind = 0x03000000;
constexpr AudioObjectID aggregateKind = 0x04000000;
constexpr AudioObjectID kindMask = 0xff000000;

AudioObjectID objectID(AudioObjectID kind, std::uint32_t index) {
  return kind | (index + 1);
}
AudioObjectID kindOf(AudioObjectID id) {
  return id & kindMask;
}

// One sink or source, as far as the seam asks about it.
struct DeviceInfo {
  AudioObjectID id = 0;
  std::string name;
  std::string description;
  std::optional<std::string> bus;
  bool isInput = false;
  bool isMonitor = false;
  std::string monitorSourceName;
  pa_sample_spec sampleSpec{};
};

DeviceInfo describeSource(const pa_source_info& info) {
  const char* bus = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS);
  return {.id = objectID(sourceKind, info.index),
          .name = info.name ? info.name : "",
          .description = info.description ? info.description : "",
          .bus = bus ? std::optional<std::string>(bus) : std::nullopt,
          .isInput = true,
          .isMonitor = info.monitor_of_sink != PA_INVALID_INDEX,
          .sampleSpec = info.sample_spec};
}

DeviceInfo describeSink(const pa_sink_info& info) {
  const char* bus = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS);
  return {.id = objectID(sinkKind, info.index),
          .name = info.name ? info.name : "",
          .description = info.description ? info.description : "",
          .bus = bus ? std::optional<std::string>(bus) : std::nullopt,
          .monitorSourceName = info.monitor_source_name ? info.monitor_source_name : "",
          .sampleSpec = info.sample_spec};
}

std::optional<std::uint32_t> transportOfBus(const std::string& bus) {
  if (bus == "bluetooth")
    return audioTransportBluetooth;
  if (bus == "usb")
    return audioTransportUSB;
  if (bus == "pci")
    return audioTransportPCI;
  return std::nullopt;
}

// Reads float samples of the default input and hands them to the tap's callback on the server's
// thread, one channel array per channel, at most `bufferSize` frames at a time. The channel
// arrays are allocated once, when the tap is installed.
class EngineTap {
 public:
  EngineTap(std::uint32_t bufferSize, std::uint32_t channelCount, PCMBufferCallback callback)
      : bufferSize_(bufferSize),
        channels_(channelCount, std::vector<float>(bufferSize)),
        pointers_(channelCount),
        callback_(std::move(callback)) {
    for (std::uint32_t channel = 0; channel < channelCount; ++channel) {
      pointers_[channel] = channels_[channel].data();
    }
  }

  void deliverInterleaved(const float* samples, std::size_t frames) {
    const std::size_t channelCount = channels_.size();
    while (frames > 0) {
      const std::size_t length = std::min<std::size_t>(frames, bufferSize_);
      for (std::size_t frame = 0; frame < length; ++frame) {
        for (std::size_t channel = 0; channel < channelCount; ++channel) {
          channels_[channel][frame] = samples[frame * channelCount + channel];
        }
      }
      callback_({.channels = pointers_.data(),
                 .channelCount = static_cast<std::uint32_t>(channelCount),
                 .frameLength = static_cast<std::uint32_t>(length)});
      samples += length * channelCount;
      frames -= length;
    }
  }

  std::uint32_t channelCount() const { return static_cast<std::uint32_t>(channels_.size()); }

 private:
  const std::uint32_t bufferSize_;
  std::vector<std::vector<float>> channels_;
  std::vector<const float*> pointers_;
  PCMBufferCallback callback_;
};

// The queue side of a device's hand-over: the samples waiting for its callback. Shared with the
// hand-overs queued for it, which may outlive the device's reader.
struct RingHandOver {
  explicit RingHandOver(AudioInputCallback deviceCallback)
      : ring(ringBytes), callback(std::move(deviceCallback)) {}

  void run() {
    // Cleared before draining: samples written after the drain looked queue a new hand-over.
    queued.store(false, std::memory_order_release);
    if (!stopped.load(std::memory_order_acquire))
      ring.drainTo(callback);
  }

  SampleRing ring;
  const AudioInputCallback callback;
  // One hand-over at most waits on the queue, also while the queue is held up.
  std::atomic<bool> queued{false};
  std::atomic<bool> stopped{false};
};

// Hands the samples that the server's thread receives for one device to the device's callback on
// its queue, once per batch of fragments: the server sends a fragment in several pieces, so the
// hand-over is queued from a deferred event that runs after the main loop has dispatched all
// that arrived. The queue thus wakes once per fragment, and no timer polls for samples.
// Created and destroyed with the main loop's lock held.
class RingDelivery {
 public:
  RingDelivery(pa_mainloop_api* api, std::shared_ptr<Queue> queue, AudioInputCallback callback)
      : api_(api),
        queue_(std::move(queue)),
        handOver_(std::make_shared<RingHandOver>(std::move(callback))),
        received_(api->defer_new(api, &onReceived, this)) {
    api_->defer_enable(received_, 0);
  }

  // No hand-over that has not yet started calls the callback after this.
  ~RingDelivery() {
    handOver_->stopped.store(true, std::memory_order_release);
    api_->defer_free(received_);
  }

  RingDelivery(const RingDelivery&) = delete;
  RingDelivery& operator=(const RingDelivery&) = delete;

  // Runs on the server's thread: copies the fragments waiting on `stream` into the ring.
  void receive(pa_stream* stream) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    std::size_t kept = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (data != nullptr)
        kept += handOver_->ring.write(data, bytes);  // null data: a hole, nothing recorded
      pa_stream_drop(stream);
    }
    if (kept > 0)
      api_->defer_enable(received_, 1);
  }

 private:
  static void onReceived(pa_mainloop_api* api, pa_defer_event* event, void* userdata) {
    api->defer_enable(event, 0);
    auto* delivery = static_cast<RingDelivery*>(userdata);
    if (!delivery->handOver_->queued.exchange(true, std::memory_order_acq_rel))
      delivery->queue_->async([handOver = delivery->handOver_] { handOver->run(); });
  }

  pa_mainloop_api* const api_;
  const std::shared_ptr<Queue> queue_;
  const std::shared_ptr<RingHandOver> handOver_;
  pa_defer_event* const received_;
};

class PulseAudioPlatform : public AudioPlatform {
 public:
  PulseAudioPlatform() : mainloop_(pa_threaded_mainloop_new()) {}

  ~PulseAudioPlatform() override {
    if (started_)
      pa_threaded_mainloop_stop(mainloop_);
    for (auto& entry : readers_) {
      entry.second.delivery.reset();  // its deferred event belongs to the main loop
      releaseStream(entry.second.stream);
    }
    for (auto& entry : aggregates_)
      releaseStream(entry.second.stream);
    releaseStream(engineStream_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(mainloop_);
  }

  bool supportsSystemAudioTap() override { return true; }

  // Sinks, then the sources that are not monitors.
  std::vector<AudioObjectID> audioDeviceIDs() override {
    const Lock lock(*this);
    std::vector<AudioObjectID> identifiers;
    if (const std::optional<Devices> read = devices()) {
      for (const DeviceInfo& device : read->sinksAndSources) {
        if (!device.isMonitor)
          identifiers.push_back(device.id);
      }
    }
    return identifiers;
  }

  std::optional<std::uint32_t> inputStreamCount(AudioObjectID device) override {
    const Lock lock(*this);
    const std::optional<DeviceInfo> info = describe(device);
    if (!info)
      return std::nullopt;
    return info->isInput && !info->isMonitor ? 1u : 0u;
  }

  std::optional<std::string> readAudioString(AudioObjectID device,
                                             AudioStringProperty property) override {
    const Lock lock(*this);
    const std::optional<DeviceInfo> info = describe(device);
    if (!info)
      return std::nullopt;
    const std::string& text =
        property == AudioStringProperty::deviceUID ? info->name : info->description;
    if (text.empty())
      return std::nullopt;
    return text;
  }

  std::optional<std::uint32_t> transportType(AudioObjectID device) override {
    const Lock lock(*this);
    const std::optional<DeviceInfo> info = describe(device);
    if (!info || !info->bus)
      return std::nullopt;
    return transportOfBus(*info->bus);
  }

  std::optional<AudioObjectID> defaultInputDevice() override {
    const Lock lock(*this);
    const std::optional<DeviceInfo> source = defaultSource();
    if (!source || source->isMonitor)
      return std::nullopt;
    return source->id;
  }

  AudioCreation<AudioObjectID> createProcessTap(const SystemTapDescription& description) override {
    const Lock lock(*this);
    if (const AudioStatus status = connect(); status != audioNoError)
      return {.status = status};
    const std::optional<std::string> sinkName = defaultSinkName();
    if (!sinkName)
      return {.status = lastError(PA_ERR_NOENTITY)};
    std::optional<DeviceInfo> sink;
    if (!await(pa_context_get_sink_info_by_name(context_, sinkName->c_str(), &onSinkInfo, &sink)) ||
        !sink) {
      return {.status = lastError(PA_ERR_NOENTITY)};
    }
    pa_sample_spec spec{
        .format = PA_SAMPLE_FLOAT32NE,
        .rate = sink->sampleSpec.rate,
        .channels = description.stereo ? std::uint8_t(2) : sink->sampleSpec.channels};
    defaultSinkName_ = *sinkName;
    const AudioObjectID identifier = objectID(tapKind, nextTapIndex_++);
    taps_[identifier] = {
        .uuid = description.uuid, .monitorSourceName = sink->monitorSourceName, .spec = spec};
    return {.identifier = identifier};
  }

  AudioStatus destroyProcessTap(AudioObjectID tap) override {
    return taps_.erase(tap) ? audioNoError : PA_ERR_NOENTITY;
  }

  AudioCreation<AudioObjectID> createAggregateDevice(
      const AggregateDeviceDescription& description) override {
    const Lock lock(*this);
    const Tap* tap = nullptr;
    for (const AggregateTapEntry& entry : description.taps) {
      for (const auto& candidate : taps_) {
        if (candidate.second.uuid == entry.uid)
          tap = &candidate.second;
      }
    }
    if (tap == nullptr)
      return {.status = PA_ERR_NOENTITY};
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, description.name.c_str());
    pa_proplist_sets(properties, "mirelt.device.uid", description.uid.c_str());
    pa_stream* stream = pa_stream_new_with_proplist(context_, description.name.c_str(), &tap->spec,
                                                    nullptr, properties);
    pa_proplist_free(properties);
    if (stream == nullptr)
      return {.status = lastError(PA_ERR_INTERNAL)};
    const AudioObjectID identifier = objectID(aggregateKind, nextAggregateIndex_++);
    aggregates_[identifier] = {.stream = stream, .sourceName = tap->monitorSourceName};
    return {.identifier = identifier};
  }

  AudioStatus destroyAggregateDevice(AudioObjectID device) override {
    const Lock lock(*this);
    const auto found = aggregates_.find(device);
    if (found == aggregates_.end())
      return PA_ERR_NOENTITY;
    releaseStream(found->second.stream);
    aggregates_.erase(found);
    return audioNoError;
  }

  AudioCreation<AudioIOProcID> createIOProc(AudioObjectID device, std::shared_ptr<Queue> queue,
                                            AudioInputCallback callback) override {
    const Lock lock(*this);
    Reader reader{.queue = std::move(queue), .callback = std::move(callback)};
    if (kindOf(device) == aggregateKind) {
      const auto found = aggregates_.find(device);
      if (found == aggregates_.end())
        return {.status = PA_ERR_NOENTITY};
      reader.stream = pa_stream_ref(found->second.stream);
      reader.sourceName = found->second.sourceName;
    } else {
      const std::optional<DeviceInfo> info = describe(device);
      if (!info || !info->isInput)
        return {.status = lastError(PA_ERR_NOENTITY)};
      const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32NE,
                                .rate = info->sampleSpec.rate,
                                .channels = info->sampleSpec.channels};
      reader.stream = pa_stream_new(context_, "Mirelt microphone level", &spec, nullptr);
      if (reader.stream == nullptr)
        return {.status = lastError(PA_ERR_INTERNAL)};
      reader.sourceName = info->name;
    }
    reader.device = device;
    const AudioIOProcID identifier = nextIOProcID_++;
    readers_[identifier] = std::move(reader);
    return {.identifier = identifier};
  }

  AudioStatus destroyIOProc(AudioObjectID device, AudioIOProcID ioProc) override {
    const Lock lock(*this);
    const auto found = readers_.find(ioProc);
    if (found == readers_.end() || found->second.device != device)
      return PA_ERR_NOENTITY;
    stopReader(found->second);
    releaseStream(found->second.stream);
    readers_.erase(found);
    return audioNoError;
  }

  AudioStatus startDevice(AudioObjectID device, AudioIOProcID ioProc) override {
    const Lock lock(*this);
    const auto found = readers_.find(ioProc);
    if (found == readers_.end() || found->second.device != device)
      return PA_ERR_NOENTITY;
    Reader& reader = found->second;
    reader.delivery = std::make_unique<RingDelivery>(pa_threaded_mainloop_get_api(mainloop_),
                                                     reader.queue, reader.callback);
    pa_stream_set_read_callback(reader.stream, &onRingReadable, reader.delivery.get());
    if (const AudioStatus status = connectRecording(reader.stream, reader.sourceName.c_str());
        status != audioNoError) {
      stopReader(reader);
      return status;
    }
    if (kindOf(device) == aggregateKind)
      followDefaultSink();
    return audioNoError;
  }

  AudioStatus stopDevice(AudioObjectID device, AudioIOProcID ioProc) override {
    const Lock lock(*this);
    const auto found = readers_.find(ioProc);
    if (found == readers_.end() || found->second.device != device)
      return PA_ERR_NOENTITY;
    stopReader(found->second);
    return audioNoError;
  }

  // The server decides nothing about microphone access: a client that may connect may record.
  MicrophoneAuthorization microphoneAuthorization() override {
    return MicrophoneAuthorization::authorized;
  }
  void requestMicrophoneAccess(std::shared_ptr<Queue> queue,
                               std::function<void(bool granted)> answer) override {
    queue->async([answer = std::move(answer)] { answer(true); });
  }

  AudioStreamFormat defaultInputFormat() override {
    const Lock lock(*this);
    const std::optional<DeviceInfo> source = defaultSource();
    // A monitor is what the computer plays, not an input.
    if (!source || source->isMonitor)
      return {};
    engineSourceName_ = source->name;
    return {.channelCount = source->sampleSpec.channels,
            .sampleRate = double(source->sampleSpec.rate)};
  }

  void installInputTap(std::uint32_t bufferSize, AudioStreamFormat format,
                       PCMBufferCallback callback) override {
    const Lock lock(*this);
    engineFormat_ = format;
    engineTap_ = std::make_unique<EngineTap>(bufferSize, format.channelCount, std::move(callback));
    if (engineStream_ != nullptr) {
      pa_stream_set_read_callback(engineStream_, &onEngineReadable, engineTap_.get());
    }
  }

  void removeInputTap() override {
    const Lock lock(*this);
    if (engineStream_ != nullptr)
      pa_stream_set_read_callback(engineStream_, nullptr, nullptr);
    engineTap_.reset();
  }

  std::optional<std::string> startEngine() override {
    const Lock lock(*this);
    if (engineStream_ != nullptr)
      return std::nullopt;
    if (const AudioStatus status = connect(); status != audioNoError)
      return pa_strerror(status);
    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32NE,
                              .rate = static_cast<std::uint32_t>(engineFormat_.sampleRate),
                              .channels = static_cast<std::uint8_t>(engineFormat_.channelCount)};
    if (!pa_sample_spec_valid(&spec))
      return pa_strerror(PA_ERR_INVALID);
    engineStream_ = pa_stream_new(context_, "Mirelt microphone level", &spec, nullptr);
    if (engineStream_ == nullptr)
      return pa_strerror(lastError(PA_ERR_INTERNAL));
    if (engineTap_)
      pa_stream_set_read_callback(engineStream_, &onEngineReadable, engineTap_.get());
    if (const AudioStatus status = connectRecording(engineStream_, engineSourceName_.c_str());
        status != audioNoError) {
      releaseStream(engineStream_);
      return pa_strerror(status);
    }
    return std::nullopt;
  }

  void stopEngine() override {
    const Lock lock(*this);
    releaseStream(engineStream_);
  }

 private:
  struct Tap {
    std::string uuid;
    std::string monitorSourceName;
    pa_sample_spec spec;
  };
  struct Aggregate {
    pa_stream* stream = nullptr;
    std::string sourceName;
  };
  struct Reader {
    AudioObjectID device = 0;
    std::shared_ptr<Queue> queue;
    AudioInputCallback callback;
    pa_stream* stream = nullptr;
    std::string sourceName;
    // Present while the device is started.
    std::unique_ptr<RingDelivery> delivery;
  };

  // Holds the main loop's lock; starts the loop's thread on first use.
  class Lock {
   public:
    explicit Lock(PulseAudioPlatform& platform) : mainloop_(platform.mainloop_) {
      if (!platform.started_) {
        platform.started_ = pa_threaded_mainloop_start(mainloop_) == 0;
      }
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  // Waits (lock held) until `done` holds or the server time-out passes; true when it holds.
  template <typename Predicate>
  bool waitUntil(Predicate done) {
    struct Deadline {
      pa_threaded_mainloop* mainloop;
      bool passed = false;
    } deadline{mainloop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when),
                   std::chrono::duration_cast<std::chrono::microseconds>(serverTimeout).count());
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
          auto* state = static_cast<Deadline*>(userdata);
          state->passed = true;
          pa_threaded_mainloop_signal(state->mainloop, 0);
        },
        &deadline);
    while (!done() && !deadline.passed)
      pa_threaded_mainloop_wait(mainloop_);
    api->time_free(timer);
    return done();
  }

  // Connects once; later calls repeat the first outcome.
  AudioStatus connect() {
    if (connectStatus_)
      return *connectStatus_;
    // The outcome of the one attempt goes to the trace once it is known.
    const struct TraceOutcome {
      const std::optional<AudioStatus>& status;
      ~TraceOutcome() {
        if (status && *status != audioNoError)
          trace("pulse", "cannot connect to the sound server: ", pa_strerror(*status));
      }
    } traceOutcome{connectStatus_};
    if (!started_)
      return *(connectStatus_ = PA_ERR_INTERNAL);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "mirelt-glimpse-helper");
    if (context_ == nullptr)
      return *(connectStatus_ = PA_ERR_INTERNAL);
    // Waiters wake once the connection is made or lost, not at each step of its setting up.
    pa_context_set_state_callback(
        context_,
        [](pa_context* context, void* userdata) {
          const pa_context_state_t state = pa_context_get_state(context);
          if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
        },
        mainloop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return *(connectStatus_ = pa_context_errno(context_));
    }
    const auto settled = [this] {
      const pa_context_state_t state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (!waitUntil(settled))
      return *(connectStatus_ = PA_ERR_TIMEOUT);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return *(connectStatus_ = lastError(PA_ERR_CONNECTIONREFUSED));
    }
    return *(connectStatus_ = audioNoError);
  }

  AudioStatus lastError(AudioStatus fallback) const {
    const int error = context_ != nullptr ? pa_context_errno(context_) : 0;
    return error != 0 ? error : fallback;
  }

  // Waits for `operations`, sent together so that their answers take one round trip, to finish;
  // false when one could not start or they timed out.
  bool await(std::initializer_list<pa_operation*> operations) {
    // The waiter wakes once, when the last of them has finished.
    struct Awaited {
      pa_threaded_mainloop* mainloop;
      std::initializer_list<pa_operation*> operations;
      bool finished() const {
        return std::none_of(operations.begin(), operations.end(), [](pa_operation* operation) {
          return operation != nullptr && pa_operation_get_state(operation) == PA_OPERATION_RUNNING;
        });
      }
    } awaited{mainloop_, operations};
    for (pa_operation* operation : operations) {
      if (operation != nullptr) {
        pa_operation_set_state_callback(
            operation,
            [](pa_operation*, void* userdata) {
              const auto* awaited = static_cast<const Awaited*>(userdata);
              if (awaited->finished())
                signalMainloop(awaited->mainloop);
            },
            &awaited);
      }
    }
    const bool done = waitUntil([&awaited] { return awaited.finished(); });
    bool started = true;
    for (pa_operation* operation : operations) {
      if (operation == nullptr) {
        started = false;
        continue;
      }
      pa_operation_set_state_callback(operation, nullptr, nullptr);
      if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
      pa_operation_unref(operation);
    }
    return done && started;
  }
  bool await(pa_operation* operation) { return await({operation}); }

  static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol == 0 && info != nullptr) {
      *static_cast<std::optional<DeviceInfo>*>(userdata) = describeSink(*info);
    }
  }
  static void signalMainloop(pa_threaded_mainloop* mainloop) {
    pa_threaded_mainloop_signal(mainloop, 0);
  }

  // Every sink and source (in the server's order, sinks first) and the server's default source.
  struct Devices {
    std::vector<DeviceInfo> sinksAndSources;
    std::string defaultSourceName;
  };

  // The devices as last read, read again once the server has announced a change to its sinks,
  // sources or defaults: a listing and the questions about its devices that follow take one round
  // trip together. Nothing when the server cannot be asked.
  std::optional<Devices> devices() {
    if (devices_)
      return devices_;
    if (connect() != audioNoError)
      return std::nullopt;
    subscribeToChanges();
    const std::uint64_t changesBefore = devicesChanges_;
    Devices read;
    std::vector<DeviceInfo> sources;
    const bool answered = await(
        {pa_context_get_server_info(
             context_,
             [](pa_context*, const pa_server_info* info, void* userdata) {
               if (info != nullptr && info->default_source_name != nullptr)
                 *static_cast<std::string*>(userdata) = info->default_source_name;
             },
             &read.defaultSourceName),
         pa_context_get_sink_info_list(
             context_,
             [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
               if (eol == 0 && info != nullptr)
                 static_cast<std::vector<DeviceInfo>*>(userdata)->push_back(describeSink(*info));
             },
             &read.sinksAndSources),
         pa_context_get_source_info_list(
             context_,
             [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
               if (eol == 0 && info != nullptr)
                 static_cast<std::vector<DeviceInfo>*>(userdata)->push_back(describeSource(*info));
             },
             &sources)});
    if (!answered)
      return std::nullopt;
    read.sinksAndSources.insert(read.sinksAndSources.end(), sources.begin(), sources.end());
    // A change announced while the answers came may have reached only some of them.
    if (devicesChanges_ == changesBefore)
      devices_ = read;
    return read;
  }

  std::optional<DeviceInfo> describe(AudioObjectID device) {
    return findDevice([device](const DeviceInfo& info) { return info.id == device; });
  }

  template <typename Predicate>
  std::optional<DeviceInfo> findDevice(Predicate matches) {
    const std::optional<Devices> read = devices();
    if (!read)
      return std::nullopt;
    const auto found =
        std::find_if(read->sinksAndSources.begin(), read->sinksAndSources.end(), matches);
    if (found == read->sinksAndSources.end())
      return std::nullopt;
    return *found;
  }

  // Has the server announce its sink, source and server changes, once: each drops the devices
  // read, and a server change also moves system audio to a new default sink once it follows the
  // default (followDefaultSink). The announcements run on libpulse's thread, lock held.
  void subscribeToChanges() {
    if (subscribed_)
      return;
    subscribed_ = true;
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context* context, pa_subscription_event_type_t event, std::uint32_t, void* userdata) {
          auto* self = static_cast<PulseAudioPlatform*>(userdata);
          self->devices_.reset();
          ++self->devicesChanges_;
          if (self->followingDefaultSink_ &&
              (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
            unrefOperation(pa_context_get_server_info(context, &onServerInfo, self));
          }
        },
        this);
    unrefOperation(pa_context_subscribe(
        context_,
        static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr));
  }

  // The server's default sink, asked now; nothing when it names none or cannot be asked.
  std::optional<std::string> defaultSinkName() {
    std::optional<std::string> name;
    const bool answered = await(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* userdata) {
          if (info != nullptr && info->default_sink_name != nullptr)
            *static_cast<std::optional<std::string>*>(userdata) = info->default_sink_name;
        },
        &name));
    if (!answered || !name || name->empty())
      return std::nullopt;
    return name;
  }

  std::optional<DeviceInfo> defaultSource() {
    const std::optional<Devices> read = devices();
    if (!read || read->defaultSourceName.empty())
      return std::nullopt;
    return findDevice([&read](const DeviceInfo& info) {
      return info.isInput && info.name == read->defaultSourceName;
    });
  }

  // Fragments of `fragmentDuration`, the server's choice for the rest.
  static pa_buffer_attr recordingAttributes(pa_stream* stream) {
    const std::size_t fragmentBytes = pa_usec_to_bytes(
        std::chrono::microseconds(fragmentDuration).count(), pa_stream_get_sample_spec(stream));
    return {.maxlength = std::uint32_t(-1),
            .tlength = std::uint32_t(-1),
            .prebuf = std::uint32_t(-1),
            .minreq = std::uint32_t(-1),
            .fragsize = static_cast<std::uint32_t>(fragmentBytes)};
  }
  // A recording never moves: when its source goes, the server ends it and the reader hears
  // silence, never another device. System audio follows the default output itself (below).
  static constexpr auto kRecordingFlags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);

  // Starts recording `stream` from `source` and waits until it runs.
  AudioStatus connectRecording(pa_stream* stream, const char* source) {
    if (const AudioStatus status = connect(); status != audioNoError)
      return status;
    const pa_buffer_attr attributes = recordingAttributes(stream);
    pa_stream_set_state_callback(
        stream,
        [](pa_stream*, void* userdata) {
          signalMainloop(static_cast<pa_threaded_mainloop*>(userdata));
        },
        mainloop_);
    if (pa_stream_connect_record(stream, source, &attributes, kRecordingFlags) < 0) {
      return lastError(PA_ERR_INTERNAL);
    }
    const bool settled = waitUntil([stream] {
      const pa_stream_state_t state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (settled && pa_stream_get_state(stream) == PA_STREAM_READY)
      return audioNoError;
    pa_stream_disconnect(stream);
    return settled ? lastError(PA_ERR_INTERNAL) : PA_ERR_TIMEOUT;
  }

  void stopReader(Reader& reader) {
    pa_stream_set_read_callback(reader.stream, nullptr, nullptr);
    reader.delivery.reset();
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(reader.stream)))
      pa_stream_disconnect(reader.stream);
  }

  static void releaseStream(pa_stream*& stream) {
    if (stream == nullptr)
      return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
      pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  // System audio is what the default output plays: once a system-audio reader runs, a change of
  // the server's default sink moves every such reader to the new sink's monitor, with a new
  // stream (a recording itself never moves). Runs on libpulse's thread, lock held.
  void followDefaultSink() {
    followingDefaultSink_ = true;
    subscribeToChanges();
  }

  static void unrefOperation(pa_operation* operation) {
    if (operation != nullptr)
      pa_operation_unref(operation);
  }

  static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseAudioPlatform*>(userdata);
    if (info == nullptr || info->default_sink_name == nullptr ||
        self->defaultSinkName_ == info->default_sink_name) {
      return;
    }
    self->defaultSinkName_ = info->default_sink_name;
    unrefOperation(
        pa_context_get_sink_info_by_name(context, info->default_sink_name, &onDefaultSink, self));
  }

  static void onDefaultSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseAudioPlatform*>(userdata);
    if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr)
      return;
    for (auto& entry : self->readers_) {
      Reader& reader = entry.second;
      if (kindOf(reader.device) == aggregateKind && reader.delivery &&
          reader.sourceName != info->monitor_source_name) {
        self->recordFrom(reader, info->monitor_source_name);
      }
    }
  }

  // Replaces the reader's stream with one recording `source`; it starts without waiting.
  void recordFrom(Reader& reader, const std::string& source) {
    pa_stream* replacement = pa_stream_new(context_, "Mirelt audio level",
                                           pa_stream_get_sample_spec(reader.stream), nullptr);
    if (replacement == nullptr)
      return;
    pa_stream_set_read_callback(replacement, &onRingReadable, reader.delivery.get());
    const pa_buffer_attr attributes = recordingAttributes(replacement);
    if (pa_stream_connect_record(replacement, source.c_str(), &attributes, kRecordingFlags) < 0) {
      pa_stream_unref(replacement);
      return;
    }
    releaseStream(reader.stream);
    reader.stream = replacement;
    reader.sourceName = source;
  }

  static void onRingReadable(pa_stream* stream, std::size_t, void* userdata) {
    static_cast<RingDelivery*>(userdata)->receive(stream);
  }

  // Runs on the server's thread: hands the fragments of the default input to the tap.
  static void onEngineReadable(pa_stream* stream, std::size_t, void* userdata) {
    auto* tap = static_cast<EngineTap*>(userdata);
    const std::size_t frameBytes = tap->channelCount() * sizeof(float);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (data != nullptr)
        tap->deliverInterleaved(static_cast<const float*>(data), bytes / frameBytes);
      pa_stream_drop(stream);
    }
  }

  pa_threaded_mainloop* mainloop_;
  bool started_ = false;
  pa_context* context_ = nullptr;
  std::optional<AudioStatus> connectStatus_;
  std::uint32_t nextTapIndex_ = 0;
  std::uint32_t nextAggregateIndex_ = 0;
  AudioIOProcID nextIOProcID_ = 1;
  std::map<AudioObjectID, Tap> taps_;
  std::map<AudioObjectID, Aggregate> aggregates_;
  std::map<AudioIOProcID, Reader> readers_;
  std::string engineSourceName_;
  // The default sink whose monitor system audio records; set when a tap is made.
  std::string defaultSinkName_;
  bool followingDefaultSink_ = false;
  bool subscribed_ = false;
  std::optional<Devices> devices_;
  // Changes to sinks, sources and defaults that the server announced.
  std::uint64_t devicesChanges_ = 0;
  AudioStreamFormat engineFormat_;
  std::unique_ptr<EngineTap> engineTap_;
  pa_stream* engineStream_ = nullptr;
};

}  // namespace

std::shared_ptr<AudioPlatform> makePulseAudioPlatform() {
  return std::make_shared<PulseAudioPlatform>();
}

}  // namespace glimpse
