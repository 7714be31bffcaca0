// Module loading over dlopen/dlsym with the one search rule of module.h.
#include "platform/module/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/cp932.h"

namespace kor::platform {
namespace {

void CopyName(std::string_view name, char* out, std::size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  const std::size_t n = name.size() < outSize - 1 ? name.size() : outSize - 1;
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

std::string DirectoryOfThisCode() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DirectoryOfThisCode), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string_view path(info.dli_fname);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string{} : std::string(path.substr(0, slash));
}

// A module stays loaded once loaded: the engine libraries keep process-wide
// state (record-manager files, caches, handle tables) that outlives a login,
// and a program that logs in again must find it as it was.
void* TryOpen(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* message = dlerror();
    if (error.empty() && message != nullptr) error = message;
  }
  return handle;
}

// dlerror() begins with the object that failed ("libx.so: cannot open ...");
// that is the name a caller wants to report.
// The requested module itself is reported by its module name.
std::string FailingObject(const std::string& error, const std::string& file, const std::string& name) {
  const auto colon = error.find(':');
  if (colon == std::string::npos || colon == 0) return name;
  std::string object = error.substr(0, colon);
  const auto slash = object.rfind('/');
  if (slash != std::string::npos) object.erase(0, slash + 1);
  return object == file ? name : object;
}

}  // namespace

Module* LoadModule(const char* name, char* failName, std::size_t failSize) {
  CopyName("", failName, failSize);
  if (name == nullptr || *name == '\0' || std::strpbrk(name, "/.") != nullptr) {
    CopyName(name ? name : "", failName, failSize);
    return nullptr;
  }
  const TextConversion utf8 = Cp932ToUtf8(name);
  if (!utf8.ok) {
    CopyName(name, failName, failSize);
    return nullptr;
  }
  const std::string file = utf8.text + ".so";

  // A module that exists in a directory but fails to load (a missing
  // dependency, a bad file) is reported as such; later rungs are not tried,
  // so the rule never silently picks a different copy.
  std::string error;
  auto tryDirectory = [&](std::string_view directory, bool& found) -> void* {
    std::string path = directory.empty() ? std::string(".") : std::string(directory);
    path += '/';
    path += file;
    found = access(path.c_str(), F_OK) == 0;
    return found ? TryOpen(path, error) : nullptr;
  };

  bool found = false;
  if (const char* searchPath = std::getenv("KOR_MODULE_PATH"); searchPath != nullptr) {
    std::string_view rest(searchPath);
    while (!found) {
      const auto colon = rest.find(':');
      const std::string_view directory = rest.substr(0, colon);
      if (!directory.empty()) {
        if (void* handle = tryDirectory(directory, found)) return static_cast<Module*>(handle);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (!found) {
    const std::string own = DirectoryOfThisCode();
    if (!own.empty()) {
      if (void* handle = tryDirectory(own, found)) return static_cast<Module*>(handle);
    }
  }
  if (!found) {
    if (void* handle = TryOpen(file, error)) return static_cast<Module*>(handle);
  }
  CopyName(FailingObject(error, file, name), failName, failSize);
  return nullptr;
}

void* QueryProcAddr(Module* module, const char* entryName) {
  if (module == nullptr || entryName == nullptr || *entryName == '\0') return nullptr;
  return dlsym(module, entryName);
}

void FreeModule(Module* module) {
  if (module != nullptr) dlclose(module);
}

}  // namespace kor::platform
