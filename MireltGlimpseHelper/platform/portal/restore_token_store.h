#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace glimpse {

// Where the screen-cast portal's restore token is kept, so that the user picks a window once:
// one small file in the helper's folder of the user's state directory.
class RestoreTokenStore {
 public:
  virtual ~RestoreTokenStore() = default;
  // The stored token; nothing when none is stored or what is stored is not a token.
  virtual std::optional<std::string> load() const = 0;
  // Replaces the stored token; the old one stays whole when this fails.
  virtual Result<void> save(const std::string& token) = 0;
  // Forgets the stored token.
  virtual void clear() = 0;
};

// Whether `text` has the shape of a portal restore token: 1 to 256 printable ASCII characters
// without spaces (the portal hands out UUIDs).
bool isRestoreToken(const std::string& text);

// The token file: `$XDG_STATE_HOME/mirelt-glimpse/screencast-restore-token` (the state directory
// defaulting to ~/.local/state). The folder is made private as makePrivateDirectory does (a link,
// another user's folder or a shared one is never written to), the file written with mode 0600
// through a temporary file renamed over it, and read with a size cap, never through a link and
// never waiting on a pipe.
class FileRestoreTokenStore : public RestoreTokenStore {
 public:
  explicit FileRestoreTokenStore(std::string path) : path_(std::move(path)) {}
  // The store at the user's state directory; nothing when neither XDG_STATE_HOME nor HOME names
  // an absolute folder.
  static std::optional<FileRestoreTokenStore> inUserStateDirectory();

  std::optional<std::string> load() const override;
  Result<void> save(const std::string& token) override;
  void clear() override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace glimpse
