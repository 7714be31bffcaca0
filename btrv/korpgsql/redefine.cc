// Redefining a table that has records.
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"

namespace kor::pg {

USHORT RedefineTable(PgLogin&, PgTable&) noexcept { return kErrNotSupported; }

}  // namespace kor::pg
