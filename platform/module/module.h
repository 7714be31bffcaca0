// Loading of shared libraries by module name and lookup of their entries by
// name. A module name NAME (as configuration files and tables spell it, code
// page 932 bytes, no extension) is the file NAME.so, searched in this order:
//   1. each directory of the environment variable KOR_MODULE_PATH (colon-separated);
//   2. the directory of the library or program that holds this code;
//   3. the system's own library search (LD_LIBRARY_PATH, ld.so.cache, ...).
// A name containing '/' or '.' is refused: modules are named, not addressed.
#pragma once

#include <cstddef>

namespace kor::platform {

struct Module;  // a loaded module; one reference to it

// Loads the module; nullptr on failure, with the name of the module that
// failed (the requested one, or a library it needs) written to failName,
// cut to failSize bytes including the terminator.
Module* LoadModule(const char* name, char* failName, std::size_t failSize);

// The address of the named entry, or nullptr when the module does not export it.
void* QueryProcAddr(Module* module, const char* entryName);

// Drops the reference that LoadModule gave. A module is never unloaded: its
// code and process-wide state stay for the rest of the process.
void FreeModule(Module* module);

}  // namespace kor::platform
