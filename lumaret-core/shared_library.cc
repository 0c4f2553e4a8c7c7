#include "lumaret-core/shared_library.h"

#include <dlfcn.h>

namespace lumaret::core {

Result<SharedLibrary> SharedLibrary::open(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail("loading {}: {}", name, ::dlerror());
  return SharedLibrary(name, handle);
}

void* SharedLibrary::find(const char* symbol) const { return ::dlsym(handle_, symbol); }

Status SharedLibrary::check() const {
  if (!missing_.empty()) return fail("{} lacks {}, which this program calls", name_, missing_);
  return {};
}

}  // namespace lumaret::core
