/*
 * Keeps the portal's restore token as one line in a private file. Saving and loading apply the
 * same shape check, so a text that is not a token is neither written nor handed out. The path is
 * fixed when the store is made, and each load reads the file anew, with no copy held in memory.
 */
#include "platform/portal/restore_token_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/file_io.h"
#include "core/trace.h"

namespace glimpse {

namespace {

constexpr std::size_t kMaximumTokenLength = 256;
constexpr char kFolderName[] = "mirelt-glimpse";
constexpr char kFileName[] = "screencast-restore-token";

GlimpseFailure storeFailure(const std::string& what, int error) {
  return {"", what + ": " + std::strerror(error)};
}

}  // namespace

// Line breaks are refused too, so a token fits the file's single line. A byte from 0x80 up fails
// either way: as a signed char it is negative, as an unsigned one it is above 0x7f.
bool isRestoreToken(const std::string& text) {
  return !text.empty() && text.size() <= kMaximumTokenLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<FileRestoreTokenStore> FileRestoreTokenStore::inUserStateDirectory() {
  std::string base;
  // A relative or empty XDG_STATE_HOME counts as unset. With HOME as /home/user the file is then
  // /home/user/.local/state/mirelt-glimpse/screencast-restore-token.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return std::nullopt;
  }
  return FileRestoreTokenStore(base + "/" + kFolderName + "/" + kFileName);
}

std::optional<std::string> FileRestoreTokenStore::load() const {
  // Read without waiting on a pipe or following a link; one byte more than a token may have, with
  // its line break, tells a long file from a token.
  std::optional<std::string> token =
      readSmallFile(path_, kMaximumTokenLength + 1, SymbolicLinks::refused);
  if (!token)
    return std::nullopt;
  // Takes off the one line break that save adds; a second one would fail the check below.
  if (!token->empty() && token->back() == '\n')
    token->pop_back();
  if (!isRestoreToken(*token)) {
    trace("portal", "ignoring the unreadable restore token in ", path_);
    return std::nullopt;
  }
  return token;
}

Result<void> FileRestoreTokenStore::save(const std::string& token) {
  // Checked before the disk is touched, so a refused text leaves the stored token as it was.
  if (!isRestoreToken(token))
    return GlimpseFailure{"", "The portal's restore token is not a token."};
  const std::string folder = path_.substr(0, path_.rfind('/'));
  if (Result<void> made = makePrivateDirectory(folder); !made)
    return GlimpseFailure{"", "Could not keep the restore token: " + made.failure().message};
  const std::string line = token + "\n";
  // Returns an error number, 0 for success. The bytes are a view into `line`, which must outlive
  // the call.
  if (const int error = replaceFileAtomically(
          path_, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, 0600,
          Durability::synced);
      error != 0) {
    return storeFailure("Could not write " + path_, error);
  }
  return {};
}

// With no file there, unlink changes nothing, so this may be called when no token is stored.
void FileRestoreTokenStore::clear() {
  ::unlink(path_.c_str());
}

}  // namespace glimpse
