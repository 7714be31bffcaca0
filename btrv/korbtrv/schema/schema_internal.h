// Pieces shared by the sources of the schema manager: table resets, the
// layout rule, slot look-ups, key-reference counts and the file transfers.
#pragma once

#include <optional>

#include "btrv/korbtrv/schema/schema.h"

namespace kor::schema_internal {

// Zero field, index and extended tables with identity order arrays.
void ResetTables(SINF* pInf);

// Lays the fields out again in position order: each field with a length
// takes fldhed + leng bytes; memo fields (type 5) sit behind the fixed part.
void Layout(SINF* pInf);

// The fixed-part length that Layout would give with these header bytes.
USHORT LaidOutLength(const SINF& inf, USHORT fldhed);

// The position whose order entry is slot, among the fields in use.
std::optional<USHORT> PositionOfSlot(const FTBL& field, USHORT slot);

// kref of every field from the segments of all indexes, and kttl.
void CountKeyReferences(SINF* pInf);

// Comment, stamps, record layout and all tables.
void CopyDefinition(const SINF& from, SINF* to);

// Reads the schema from its open file (a pending replacement image first).
USHORT ReadSchemaFile(SINF* pInf);

// Writes the schema into its open file so that the file holds a complete
// image at every moment; stamps the schema on success.
USHORT WriteSchemaFile(SINF* pInf);

}  // namespace kor::schema_internal
