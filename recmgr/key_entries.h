// From records and key buffers to the stored entries of a key: the ordering
// forms of the segments in order, then, for keys that allow duplicates, the
// record's insertion sequence so that duplicates keep their insertion order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recmgr/file_spec.h"
#include "recmgr/record_format.h"

namespace kor::recmgr {

// Whether the record is left out of the key by the key's null rules (all
// segments, or any segment, filled with the segment's null value).
bool ExcludedByNull(const Key& key, const std::uint8_t* record);

// The ordering form of the key value held by a record.
void AppendRecordKeyForm(const Key& key, const std::uint8_t* record, std::string* out);

// The ordering form of a key value laid out as in a key buffer: the segment
// values one after another, key.length bytes.
void AppendBufferKeyForm(const Key& key, const std::uint8_t* value, std::string* out);

// Copies the key value of a record into key-buffer layout (key.length bytes).
void CopyKeyValue(const Key& key, const std::uint8_t* record, std::uint8_t* out);

// The record's entry in the key (also for a record the key leaves out: the
// place it would have, which positions next and previous reads).
std::string EntryOf(const Key& key, const RecordView& record);

// Whether `entry`, found in key `key` of `spec`, is the entry of the record
// it leads to (in a damaged file they can disagree, or the record can be
// shorter than the file's records). `scratch` is working space.
bool EntryBelongsTo(const FileSpec& spec, std::size_t key, const RecordView& record, std::string_view entry,
                    std::string* scratch);

// The storage engine's order of entries: bytes compared, a prefix first.
int CompareEntries(std::string_view a, std::string_view b);

// The length of the ordering form (the entry without its sequence).
std::size_t FormLength(const Key& key);

}  // namespace kor::recmgr
