#include "platform/common/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace glimpse {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Whether a library may look among its own dependencies before the process's other objects. Not
// where something is preloaded (an allocator, or a sanitizer's runtime): the library would then
// take the C library's allocator while the C library itself frees with the preloaded one.
int ownLibrariesFirst() {
  const char* preloaded = std::getenv("LD_PRELOAD");
  if (kSanitized || (preloaded && *preloaded) || ::access("/etc/ld.so.preload", F_OK) == 0)
    return 0;
  return RTLD_DEEPBIND;
}

std::string executableDirectory() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return ".";
  const std::string executable(path, static_cast<std::size_t>(length));
  return executable.substr(0, executable.rfind('/'));
}

}  // namespace

Result<void*> moduleEntry(const char* name, const char* entry, ModuleBinding binding) {
  // Each symbol of a library that a module brings is looked for in the executable and its
  // libraries before the module's own; a library whose dependencies bind thousands of symbols to
  // each other (many of them bound at load, whatever the flags) looks among them first. The
  // helper's code stays out of that search: the module itself binds as any other. A failure here
  // is left to the module's own load to report.
  if (binding.library != nullptr)
    ::dlopen(binding.library, RTLD_LAZY | RTLD_LOCAL | ownLibrariesFirst());
  const std::string path = executableDirectory() + "/" + name;
  // Functions bind on their first call: resolving every one of the module's and its libraries'
  // functions up front costs a third of a short mode's start-up. Missing data symbols and
  // library versions still fail here.
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | (binding.shared ? RTLD_GLOBAL : RTLD_LOCAL));
  void* symbol = module ? ::dlsym(module, entry) : nullptr;
  if (!symbol)
    return GlimpseFailure{"", "Could not load " + path + ": " + ::dlerror()};
  return symbol;
}

}  // namespace glimpse
