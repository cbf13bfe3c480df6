#include "platform/common/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace glimpse {

namespace {

std::string executableDirectory() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return ".";
  const std::string executable(path, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/'));
}

}  // namespace

Result<void*> moduleEntry(const char* name, const char* entry, bool shared) {
  const std::string path = executableDirectory() + "/" + name;
  // Functions bind on their first call: resolving every one of the module's and its libraries'
  // functions up front costs a third of a short mode's start-up. Missing data symbols and
  // library versions still fail here.
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | (shared ? RTLD_GLOBAL : RTLD_LOCAL));
  void* symbol = module ? ::dlsym(module, entry) : nullptr;
  if (!symbol)
    return GlimpseFailure{"", "Could not load " + path + ": " + ::dlerror()};
  return symbol;
}

}  // namespace glimpse
