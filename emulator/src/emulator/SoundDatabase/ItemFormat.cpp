/*
 * Converts between database rows and their object buffers, with one static table deciding which
 * payload types exist, how new they may be and which message each must parse as. Reading runs from
 * the stream through header checks to a table entry found by payload type name, then to the
 * payload and the optional ObjectInfo. Writing starts from the row's data type and finds the same
 * entry. Payload bytes pass through unchanged both ways: parsing only validates them and extracts
 * a name.
 */
#include "emulator/SoundDatabase/ItemFormat.h"

#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>

#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/ScaleAndKey.pb.h"
#include "Database/SoundList.pb.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/WaveSequencer/WaveSequencer.pb.h"
#include "SubRate/Fx/Effect.pb.h"

namespace emulator {

namespace sdb = UldaProtocolMessage::SoundDatabase;
using UldaProtocolMessage::QueryResult;

namespace {

// Both lookups return pointers into this array, so they stay valid for the whole run and must not
// be freed. A kind with version 0 accepts only payloads marked version 0.
const ItemKind kKinds[] = {
    {sdb::DATA_TYPE_PERFORMANCE, "Performance", UldaProtocolMessage::Performance::CURRENT_VERSION,
     &UldaProtocolMessage::Performance::default_instance()},
    {sdb::DATA_TYPE_PROGRAM, "Program", UldaProtocolMessage::Program::CURRENT_VERSION,
     &UldaProtocolMessage::Program::default_instance()},
    {sdb::DATA_TYPE_WAVE_SEQUENCER, "WaveSequencer", UldaProtocolMessage::WaveSequencer::CURRENT_VERSION,
     &UldaProtocolMessage::WaveSequencer::default_instance()},
    {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, "RhythmicStepGeneratorMasterControl",
     UldaProtocolMessage::RhythmicStepGeneratorMasterControl::CURRENT_VERSION,
     &UldaProtocolMessage::RhythmicStepGeneratorMasterControl::default_instance()},
    {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, "TimingLane", 0,
     &UldaProtocolMessage::TimingLane::default_instance()},
    {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE, "RhythmicStepGeneratorLane", 0,
     &UldaProtocolMessage::RhythmicStepGeneratorLane::default_instance()},
    {sdb::DATA_TYPE_EFFECT, "Effect", UldaProtocolMessage::Effect::CURRENT_VERSION,
     &UldaProtocolMessage::Effect::default_instance()},
    {sdb::DATA_TYPE_SCALE, "Scale", 0, &UldaProtocolMessage::ScaleAndKey::default_instance()},
    {sdb::DATA_TYPE_SOUND_LIST, "SoundList", UldaProtocolMessage::SoundList::CURRENT_VERSION,
     &UldaProtocolMessage::SoundList::default_instance()},
};

// Checks that a payload is its message, and what the instrument requires
// beyond parsing; *name receives the name the payload gives itself (empty
// when its message has no name).
bool ReadPayload(const ItemKind& kind, const std::string& payload, std::string* name) {
  // New() on the prototype creates an empty message of the kind's own type, so no switch over
  // kinds is needed here.
  std::unique_ptr<google::protobuf::Message> message(kind.prototype->New());
  if (!message->ParseFromString(payload)) return false;
  // The cast holds because the table pairs DATA_TYPE_SOUND_LIST with the SoundList prototype. A
  // list of 63 or 65 items parses well and is still refused.
  if (kind.data_type == sdb::DATA_TYPE_SOUND_LIST &&
      static_cast<const UldaProtocolMessage::SoundList&>(*message).item_size() != kSetListSlots) {
    return false;
  }
  // The field is found by reflection because the messages share no interface for a name. GetString
  // aborts on a repeated or non-string field, hence the tests before it.
  const auto* field = message->GetDescriptor()->FindFieldByName("name");
  if (field && !field->is_repeated() && field->type() == google::protobuf::FieldDescriptor::TYPE_STRING) {
    *name = message->GetReflection()->GetString(*message, field);
  } else {
    name->clear();
  }
  return true;
}

}  // namespace

const ItemKind* KindOfPayloadType(const std::string& payload_type) {
  for (const auto& kind : kKinds) {
    if (payload_type == kind.payload_type) return &kind;
  }
  return nullptr;
}

const ItemKind* KindOfDataType(int data_type) {
  for (const auto& kind : kKinds) {
    if (kind.data_type == data_type) return &kind;
  }
  return nullptr;
}

bool IsUsableUuid(const std::string& bytes) {
  return bytes.size() == 16 && bytes != std::string(16, '\0');
}

std::string UuidText(const std::string& bytes) {
  Poco::UUID uuid;
  return Oskavel::UuidFromBytes(bytes, &uuid) ? uuid.toString() : std::string();
}

std::string RandomUuidBytes() {
  std::string bytes;
  Oskavel::UuidToBytes(Poco::UUIDGenerator::defaultGenerator().createRandom(), &bytes);
  return bytes;
}

// The result is built in a local item and moved to *out at the very end, so a failed call leaves
// *out as it was.
QueryResult ParseObjectBuffer(const std::string& buffer, ParsedItem* out) {
  using UldaProtocolMessage::RESULT_FILE_CONTENT_ERROR;
  Oskavel::CodedStreamInput stream;
  if (!stream.OpenBuffer(buffer)) return RESULT_FILE_CONTENT_ERROR;

  UldaProtocolMessage::FileInfo header;
  if (!Oskavel::ReadFileHeader(&header, stream)) return RESULT_FILE_CONTENT_ERROR;
  const int entries = header.payload_info_size();
  if (entries < 1 || entries > 2) return RESULT_FILE_CONTENT_ERROR;
  const auto& first = header.payload_info(0);
  if (first.num_items() != 1) return RESULT_FILE_CONTENT_ERROR;
  const ItemKind* kind = KindOfPayloadType(first.type());
  if (!kind) return RESULT_FILE_CONTENT_ERROR;
  if (first.version() < 0) return RESULT_FILE_CONTENT_ERROR;
  // Where current_version is 0, a payload of version 1 ends here with the version error, while -1
  // has already been refused as a content error.
  if (first.version() > kind->current_version) return UldaProtocolMessage::RESULT_FILE_VERSION_ERROR;
  const bool has_info = entries == 2;
  if (has_info) {
    const auto& second = header.payload_info(1);
    if (second.type() != Oskavel::kObjectInfoPayloadType || second.version() != 0 || second.num_items() != 1) {
      return RESULT_FILE_CONTENT_ERROR;
    }
  }

  ParsedItem item;
  item.kind = kind;
  item.payload_version = first.version();
  item.has_info = has_info;
  // Records carry no label of their own here, so they must be read in header order: payload first,
  // then ObjectInfo.
  if (!stream.ReadBytes(&item.payload)) return RESULT_FILE_CONTENT_ERROR;
  if (!ReadPayload(*kind, item.payload, &item.payload_name)) return RESULT_FILE_CONTENT_ERROR;
  if (has_info && !stream.ReadMessage(&item.info)) return RESULT_FILE_CONTENT_ERROR;
  if (stream.Remaining() != 0) return RESULT_FILE_CONTENT_ERROR;  // nothing may follow the item
  *out = std::move(item);
  return UldaProtocolMessage::RESULT_OK;
}

// Writes the row's own payload_version, not the kind's current one, since the stored bytes are not
// upgraded. A data type outside the table returns false before *out is touched.
bool WriteObjectBuffer(const SoundRow& row, std::string* out) {
  const ItemKind* kind = KindOfDataType(row.data_type);
  if (!kind) return false;
  return Oskavel::WriteSingleItemBytesToBuffer(out, row.payload, kind->payload_type, row.payload_version, &row.info);
}

}  // namespace emulator
