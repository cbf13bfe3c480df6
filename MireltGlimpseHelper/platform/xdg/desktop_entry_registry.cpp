/*
 * Keeps a registry of application bundles as one desktop entry file per bundle identifier.
 * Registering reads the identifier from the bundle's Info.plist, builds the entry and replaces the
 * file on disk. Looking up derives the same file name from the identifier and reads the entry
 * back. The object holds nothing but the folder path, so each lookup reflects what is on disk at
 * that moment.
 */
#include "platform/xdg/desktop_entry_registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/file_io.h"
#include "platform/xdg/desktop_entry.h"
#include "platform/xdg/property_list.h"

namespace glimpse {

namespace {

// Far larger than any real Info.plist or entry; a bigger file is not one.
constexpr std::size_t kMaximumFileBytes = 1 << 20;

// Treats an unset, an empty and a relative value alike, so callers can move on to their next
// source.
std::optional<std::filesystem::path> absoluteDirectory(const char* value) {
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  std::filesystem::path directory(value);
  if (!directory.is_absolute())
    return std::nullopt;
  return directory;
}

}  // namespace

DesktopEntryRegistry::DesktopEntryRegistry(
    std::optional<std::filesystem::path> applicationsDirectory)
    : applicationsDirectory_(std::move(applicationsDirectory)) {}

std::optional<std::filesystem::path> DesktopEntryRegistry::userApplicationsDirectory() {
  if (const auto dataHome = absoluteDirectory(std::getenv("XDG_DATA_HOME"))) {
    return *dataHome / "applications";
  }
  std::optional<std::filesystem::path> home = absoluteDirectory(std::getenv("HOME"));
  if (!home) {
    // getpwuid returns storage that later calls may overwrite; the directory is copied into a path
    // straight away.
    if (const passwd* user = ::getpwuid(::getuid()))
      home = absoluteDirectory(user->pw_dir);
  }
  if (!home)
    return std::nullopt;
  return *home / ".local" / "share" / "applications";
}

std::optional<std::string> DesktopEntryRegistry::bundleIdentifier(
    const std::filesystem::path& applicationLocation) {
  const std::optional<std::string> propertyList =
      readSmallFile(applicationLocation / "Contents" / "Info.plist", kMaximumFileBytes);
  if (!propertyList)
    return std::nullopt;
  return bundleIdentifierFromPropertyList(*propertyList);
}

std::optional<std::filesystem::path> DesktopEntryRegistry::locationOfApplication(
    const std::string& bundleIdentifier) {
  const std::optional<std::filesystem::path> path = entryPath(bundleIdentifier);
  if (!path)
    return std::nullopt;
  const std::optional<std::string> text = readSmallFile(*path, kMaximumFileBytes);
  if (!text)
    return std::nullopt;
  std::optional<RegisteredApplication> entry = parseDesktopEntry(*text);
  // The file name alone proves nothing, as a file can be renamed or edited by hand, so the
  // identifier recorded inside has to match too.
  if (!entry || entry->bundleIdentifier != bundleIdentifier)
    return std::nullopt;
  return std::move(entry->location);
}

// Returns 0 on success and an errno value otherwise. The name and the text are both worked out
// before the disk is touched, so an identifier or path that cannot be recorded creates no folder.
std::int32_t DesktopEntryRegistry::registerApplication(
    const std::filesystem::path& applicationLocation) {
  const std::optional<std::string> identifier = bundleIdentifier(applicationLocation);
  if (!identifier)
    return ENOENT;
  const std::optional<std::filesystem::path> path = entryPath(*identifier);
  const std::optional<std::string> text =
      desktopEntryText({.bundleIdentifier = *identifier, .location = applicationLocation});
  // `path` is absent when there is no applications folder or the identifier gives no usable file
  // name; `text` is absent when a value cannot be escaped.
  if (!path || !text)
    return EINVAL;
  // The folder has to exist first, because the temporary file is written beside the entry.
  if (const int error = createPrivateDirectories(path->parent_path()))
    return error;
  return replaceFileAtomically(
      *path, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()), 0644,
      Durability::synced);
}

std::optional<std::filesystem::path> DesktopEntryRegistry::entryPath(
    const std::string& bundleIdentifier) const {
  if (!applicationsDirectory_)
    return std::nullopt;
  const std::optional<std::string> fileName = desktopEntryFileName(bundleIdentifier);
  if (!fileName)
    return std::nullopt;
  return *applicationsDirectory_ / *fileName;
}

// The environment is read once, here. Without a known home directory the result is still a
// registry, one that resolves nothing.
std::shared_ptr<AppRegistry> makeDesktopEntryRegistry() {
  return std::make_shared<DesktopEntryRegistry>(DesktopEntryRegistry::userApplicationsDirectory());
}

}  // namespace glimpse
