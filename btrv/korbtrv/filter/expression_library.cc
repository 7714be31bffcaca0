// The expression library EXPRCALC, loaded by module name on first use and
// bound by entry name; it stays loaded for the life of the process, as the
// P-code blocks of open tables are run by it at any later moment.
#include "btrv/korbtrv/filter/filter.h"
#include "platform/module/module.h"

namespace kor {
namespace {

ExpressionLibrary* Bind() noexcept {
  static ExpressionLibrary library;
  char failName[100];
  platform::Module* module = platform::LoadModule("EXPRCALC", failName, sizeof failName);
  if (module == nullptr) return nullptr;
  library.compile = reinterpret_cast<decltype(library.compile)>(platform::QueryProcAddr(module, "PCOMPILE"));
  library.convert = reinterpret_cast<decltype(library.convert)>(platform::QueryProcAddr(module, "PCONVERT"));
  library.execute = reinterpret_cast<decltype(library.execute)>(platform::QueryProcAddr(module, "PEXECUTE"));
  if (library.compile == nullptr || library.convert == nullptr || library.execute == nullptr) {
    platform::FreeModule(module);
    return nullptr;
  }
  return &library;
}

}  // namespace

const ExpressionLibrary* _DbmExpressionLibrary() noexcept {
  static const ExpressionLibrary* const library = Bind();
  return library;
}

}  // namespace kor
