// Process entry of mirelt-glimpse-helper: the emitter, the command line, then the chosen mode.

#include <malloc.h>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "core/emitter.h"
#include "core/lifecycle.h"
#include "core/options.h"
#include "dispatch/main_loop.h"
#include "modes/mode_index.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace glimpse;
  reserveStandardDescriptors();
  recordStartupParentProcess();
  // Buffers of 4 MiB and more (snapshot images and bands) get mappings of their own, which go
  // back to the system when freed. Left to itself, glibc raises this threshold after the first
  // such buffer is freed, and the capture threads' arenas then keep every snapshot's memory.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  static NDJSONEmitter emitter;

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const Result<GlimpseOptions> options = GlimpseOptions::parse(arguments);
  if (!options) {
    exitProcess(reportStartupFailure(emitter, options.failure()));
    return 64;
  }

  try {
    static MainLoop loop;
    static SystemDispatcher dispatcher(loop);
    static Result<Platform> machine = makeLinuxPlatform(dispatcher, platformNeedsOf(options->mode));
    // A desktop module that cannot be loaded is an incomplete installation.
    if (!machine)
      exitProcess(reportUnexpectedError(emitter, machine.failure().message));
    static Platform& platform = *machine;
    static ModeContext context{
        .emitter = emitter,
        .dispatcher = dispatcher,
        .platform = platform,
        .installTerminationSource = [](Task action) { loop.onSignal(SIGTERM, std::move(action)); },
        .waitInMainLoop = [] { loop.run(); },
    };
    const Result<void> result = runMode(options->mode, context);
    if (!result)
      exitProcess(reportStartupFailure(emitter, result.failure()));
  } catch (const std::exception& error) {
    exitProcess(reportUnexpectedError(emitter, error.what()));
  }
  exitProcess(0);
  return 0;
}
