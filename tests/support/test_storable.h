/*
 * Keeps its state in public fields, so a test can set what is written, compare what is read back,
 * and make either reading step refuse. The extra records carry no count of their own in the
 * stream: the number declared in the payload info tells ReadPayload how many to take.
 */
#pragma once
// A storable object for the storage tests: its own payload is one byte-string
// record; it declares one extra payload "Extra" (version 1) of a record per
// text.
#include <string>
#include <vector>

#include "Oskavel/Object/StorableObjectBase.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"

namespace testsupport {

class TestStorable : public Oskavel::StorableObjectBase {
 public:
  TestStorable() = default;
  TestStorable(std::string body_text, std::vector<std::string> extra_texts)
      : body(std::move(body_text)), extras(std::move(extra_texts)) {}

  const char* GetStorageTypeName() override { return "TestStorable"; }
  std::int32_t GetStorageVersion() override { return version; }
  void WriteToStream(Oskavel::CodedStreamOutput& stream) override { stream.WriteBytes(body); }
  bool ReadFromStream(Oskavel::CodedStreamInput& stream) override {
    // With refuse_body set, this fails before the stream is touched, and body keeps its old value.
    return !refuse_body && stream.ReadBytes(&body);
  }
  void AddPayloadInfos(UldaProtocolMessage::FileInfo& info) override {
    // The count must match what WritePayloads emits: extras {"a", "b"} declares 2 and writes two
    // records.
    Oskavel::AddPayloadInfo(info, "Extra", 1, static_cast<int>(extras.size()));
  }
  bool CheckPayloadInfo(const UldaProtocolMessage::FileInfo& info, std::int32_t index) override {
    return accept_extra && info.payload_info(index).type() == "Extra" && info.payload_info(index).version() == 1;
  }
  bool ReadPayload(Oskavel::CodedStreamInput& stream, const UldaProtocolMessage::PayloadInfo& info) override {
    extras.clear();
    for (int i = 0; i < info.num_items(); ++i) {
      std::string text;
      // On failure the old extras are already gone and the records read so far remain.
      if (!stream.ReadBytes(&text)) return false;
      extras.push_back(text);
    }
    return true;
  }
  void WritePayloads(Oskavel::CodedStreamOutput& stream) override {
    for (const auto& text : extras) stream.WriteBytes(text);
  }

  std::string body;
  std::vector<std::string> extras;
  // Separate from the extra payload's version, which is fixed at 1.
  std::int32_t version = 3;
  bool accept_extra = true;
  bool refuse_body = false;
};

}  // namespace testsupport
