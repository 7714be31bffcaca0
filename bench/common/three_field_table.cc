// The three-field table of bench_kor and bench_pgsql through the Kor API.
#include "bench/common/three_field_table.h"

#include <iterator>

#include "bench/common/kor_calls.h"
#include "bench/common/three_field_rows.h"

namespace kor::bench {

void DefineThreeFieldTable(PHKORLOGIN login, const std::string& table) {
  constexpr USHORT kOpenDefineNew = 4;
  constexpr USHORT kModifyWhole = 0, kKeyAttribute = 7, kSegmentModifiable = 0x04;
  PHKORTABLE t = 0;
  // Each Text temporary lives only until its call returns, which is all the API needs.
  CheckKor(KorOpen(login, &t, Text(table), kOpenDefineNew), "KorOpen to define");
  struct Field {
    const char* name;
    BYTE type;
    USHORT length, decimals;
  };
  // The lengths match the texts three_field_rows produces: 20 characters for NAME and 120 for
  // NOTE.
  const Field fields[] = {{"NAME", 0, 20, 0}, {"QTY", 1, 7, 2}, {"NOTE", 0, 120, 0}};
  for (USHORT f = 0; f < std::size(fields); ++f) {
    // `number` goes in as the wanted field number and is passed by pointer. KorModifyField then
    // uses whatever value KorAddField leaves in it.
    USHORT number = f;
    CheckKor(KorAddField(login, t, &number, Text(fields[f].name)), "KorAddField");
    // The parameters are value-initialized, so every member not set below is zero.
    SCMPARAMS params{};
    params.ldsp = fields[f].length;
    params.lsyo = fields[f].decimals;
    params.type = fields[f].type;
    CheckKor(KorModifyField(login, t, number, kModifyWhole, &params), "KorModifyField");
  }
  const struct {
    const char* name;
    USHORT field;
  } indexes[] = {{"BYNAME", kNameField}, {"BYQTY", kQuantityField}};
  for (USHORT i = 0; i < std::size(indexes); ++i) {
    // Each index gets a single key segment on one field, and that segment is then given the
    // modifiable attribute.
    USHORT number = i, segment = 0, attribute = kSegmentModifiable;
    CheckKor(KorAddIndex(login, t, &number, Text(indexes[i].name)), "KorAddIndex");
    CheckKor(KorAddKey(login, t, number, &segment, indexes[i].field), "KorAddKey");
    CheckKor(KorModifyKey(login, t, number, segment, kKeyAttribute, &attribute), "KorModifyKey");
  }
  // The table is created only after all fields and indexes are defined. It is then closed, so
  // callers must open it again to use it.
  CheckKor(KorCreateTable(login, t), "KorCreateTable");
  CheckKor(KorClose(login, t), "KorClose after defining");
}

void InsertThreeFieldRows(PHKORLOGIN login, PHKORTABLE table, long rows) {
  // All rows go into one transaction. A failed call stops the run before the commit is reached.
  CheckKor(KorBeginWork(login), "KorBeginWork");
  for (long i = 0; i < rows; ++i) {
    // Each row starts from KorInitField, then gets all three fields before KorInsert2.
    CheckKor(KorInitField(login, table, 0), "KorInitField");
    SetFieldText(login, table, kNameField, Name(i));
    SetFieldText(login, table, kQuantityField, QuantityText(QuantityCents(i)));
    SetFieldText(login, table, kNoteField, Note(i));
    CheckKor(KorInsert2(login, table), "KorInsert2");
  }
  CheckKor(KorCommitWork(login), "KorCommitWork");
}

}  // namespace kor::bench
