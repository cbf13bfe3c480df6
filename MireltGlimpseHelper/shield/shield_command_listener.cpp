/*
 * Parses the host's command lines and passes the accepted ones to the shield controller as tasks
 * on the main queue. handle() chooses by the first word and the number of words, and
 * handleEngage() checks the word count, the id and the numbers in that order, so the first problem
 * found decides the error. Errors go straight to the emitter and can therefore appear before the
 * events of commands read earlier. The words are views into the line, so a queued task carries its
 * own copies of the text.
 */
#include "shield/shield_command_listener.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>

#include "core/lifecycle.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "dispatch/bind.h"

namespace glimpse {

namespace {

constexpr const char* kUnknownRequest = "Unknown shield helper request.";

constexpr std::size_t kMaxShieldIdentifierLength = 64;
// At most six cuts: the command, the id, four numbers and the label, which keeps its spaces.
constexpr std::size_t kMaxWordSplits = 6;

// The explicit ASCII ranges do not depend on the locale as isalnum does, and no byte of a UTF-8
// encoded accented letter falls into them.
bool isIdentifierCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The characters that strtod skips as leading white space in the C locale.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

locale_t cLocale() {
  // Created on first use and kept for the life of the process, so parsing a number does not build
  // a locale each time.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

}  // namespace

bool isShieldIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxShieldIdentifierLength)
    return false;
  for (char c : text) {
    if (!isIdentifierCharacter(c))
      return false;
  }
  return true;
}

std::optional<double> parseShieldCoordinate(std::string_view word) {
  // strtod would skip leading white space and still read to the end, so a word such as a tab
  // followed by 12 has to be refused before the call.
  if (word.empty() || isCSpace(word.front()))
    return std::nullopt;
  const std::string text(word);  // a terminated copy; an inner NUL ends the read early
  char* end = nullptr;
  // The decimal point is "." whatever locale the process has set. A value too large for a double,
  // such as 1e999, comes back as infinity and passes here; handleEngage() refuses it.
  const double value = strtod_l(text.c_str(), &end, cLocale());
  // Reading "12px" stops at the "p" and "1,5" at the comma. A word with no number leaves end at
  // the start, which also differs from the end of the text.
  if (end != text.c_str() + text.size())
    return std::nullopt;
  return value;
}

ShieldCommandListener::ShieldCommandListener(NDJSONEmitter& emitter, Options options)
    : emitter_(emitter),
      controller_(std::move(options.controller)),
      mainQueue_(std::move(options.mainQueue)) {}

void ShieldCommandListener::start(int fd) {
  // Reading starts before "ready" is written, so a host that waits for "ready" finds the reader
  // installed.
  startReading(fd);
  emitter_.emitReady();
}

template <class Body>
void ShieldCommandListener::onController(Body body) {
  postCommand(mainQueue_, bindWeak(controller_, std::move(body)));
}

void ShieldCommandListener::handle(const std::string& line) {
  // The words after the sixth cut stay together, so "engage a1 10 20 300 200 Two  words" gives
  // seven words, the last being "Two  words".
  const std::vector<std::string_view> words = splitWords(line, kMaxWordSplits);
  const std::string_view command = words.empty() ? std::string_view{} : words[0];
  if (command == "engage") {
    handleEngage(words);
  } else if (command == "release" && words.size() == 2) {
    // The id is not checked for its form: a word that no shield can have as its id ends as
    // "already-gone".
    onController([id = std::string(words[1])](ActivationShieldController& controller) {
      controller.release(id, ShieldReason::explicitRelease);
    });
  } else if (command == "release-all" && words.size() == 1) {
    onController([](ActivationShieldController& controller) {
      controller.releaseAll(ShieldReason::explicitRelease);
    });
  } else if (command == "quit" && words.size() == 1) {
    onController([](ActivationShieldController& controller) {
      // One task does both steps, so the release events are emitted before the exit and commands
      // queued earlier have already run.
      controller.releaseAll(ShieldReason::quit);
      exitProcess(0);
    });
  } else {
    reject(kUnknownRequest);
  }
}

void ShieldCommandListener::handleEngage(const std::vector<std::string_view>& words) {
  // Six words are the command, the id and four numbers. If a second word exists it is reported as
  // the id, although its form has not been checked yet.
  if (words.size() < 6) {
    reject("engage requires an id and a frame.",
           words.size() > 1 ? std::optional(words[1]) : std::nullopt);
    return;
  }
  const std::string_view id = words[1];
  if (!isShieldIdentifier(id)) {
    reject("engage requires a printable shield id.");
    return;
  }
  double geometry[4];
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<double> value = parseShieldCoordinate(words[2 + i]);
    if (!value) {
      reject("engage requires finite positive geometry.", id);
      return;
    }
    geometry[i] = *value;
  }
  const CaptureRect frame{geometry[0], geometry[1], geometry[2], geometry[3]};
  // Infinity and NaN parse as numbers and are caught here. x and y may be zero or negative, but
  // width and height must be above zero.
  if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(frame.width) ||
      !(frame.width > 0) || !std::isfinite(frame.height) || !(frame.height > 0)) {
    reject("engage requires finite positive geometry.", id);
    return;
  }
  std::optional<std::string> label;
  if (words.size() == 7)
    label = std::string(words[6]);
  onController([id = std::string(id), frame,
                label = std::move(label)](ActivationShieldController& controller) {
    controller.engage(id, frame, label);
  });
}

void ShieldCommandListener::handleOverlongLine() {
  reject(kUnknownRequest);
}

void ShieldCommandListener::onEndOfInput() {
  // Queued like a command, so shields engaged by lines read just before the end of input are
  // released as well.
  onController([](ActivationShieldController& controller) {
    controller.releaseAll(ShieldReason::hostDisconnected);
  });
}

void ShieldCommandListener::reject(const char* message, std::optional<std::string_view> id) {
  emitter_.emitError({"invalid_request", message}, timestampNow(),
                     id ? std::optional<std::string>(*id) : std::nullopt);
}

}  // namespace glimpse
