#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace glimpse {

// Opt-in diagnostics for the field. With MIRELT_GLIMPSE_TRACE=1 in its environment the helper
// writes one line per step that matters to standard error: the underlying cause of each failure
// (an X error and its request, a PulseAudio error, an errno) and each state change of a
// long-running mode, as "[mirelt-glimpse-helper trace] <ms> <queue> <area>: <text>": the
// steady clock in milliseconds and the label of the queue the caller runs on ("-" on a thread of
// no queue), so one piece of work can be followed across queues and processes. Without it
// nothing is written, and a trace point costs one relaxed load. Callable from any thread; each
// line is one write of at most 2 KiB that never waits: a line that finds no room is dropped, and
// the next one that fits first says how many were.
inline constexpr char kTraceVariable[] = "MIRELT_GLIMPSE_TRACE";

bool traceEnabled();
void writeTraceLine(std::string_view area, std::string_view text);
// Sends the trace to `fd` from now on, enabled or not (-1: back to the environment's choice).
void redirectTrace(int fd);

// Writes `parts` streamed one after the other, when the trace is on.
template <typename... Parts>
void trace(std::string_view area, const Parts&... parts) {
  if (!traceEnabled())
    return;
  std::ostringstream text;
  (text << ... << parts);
  writeTraceLine(area, text.str());
}

// "<what>: <strerror> (errno N)", for tracing a failed system call.
std::string describeErrno(std::string_view what, int error);

}  // namespace glimpse
