// Every schema file is in the generated pool before main, with its descriptor
// name, package, options and imports. This file refers to no generated class,
// so the files found here registered through static initialisation alone.
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "support/schema_files.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// One expected row. The file is looked up by name, and the other three members are compared with
// what its registered descriptor reports. An empty imports list is an expectation too: the file
// must then import nothing.
struct SchemaFile {
  std::string name;
  std::string package;
  std::vector<std::string> imports;
  bool arenas;
};

// Built on the first call and then shared by reference. Rows may stand in any order, since each
// one is looked up by its own name.
const std::vector<SchemaFile>& ProtocolFiles() {
  static const std::vector<SchemaFile> files = {
      {"Storage/FileInfo.proto", "UldaProtocolMessage", {}, true},
      {"Database/SoundDatabase.proto", "UldaProtocolMessage.SoundDatabase", {}, true},
      {"Database/SoundDatabaseSearchCondition.proto", "UldaProtocolMessage.SoundDatabase",
       {"Database/SoundDatabase.proto"}, true},
      {"Database/SoundDatabaseSortCondition.proto", "UldaProtocolMessage.SoundDatabase",
       {"Database/SoundDatabase.proto"}, true},
      {"Storage/ObjectInfo.proto", "UldaProtocolMessage", {}, true},
      {"Database/SoundDatabaseRecord.proto", "UldaProtocolMessage.SoundDatabase",
       {"Database/SoundDatabase.proto", "Storage/ObjectInfo.proto"}, true},
      {"Storage/ExtendedFileInfo.proto", "UldaProtocolMessage", {}, true},
      {"API/Message/ObjectPath.proto", "UldaProtocolMessage", {}, true},
      {"Parameter/Value.proto", "UldaProtocolMessage", {}, true},
      {"API/Message/UndoStatus.proto", "UldaProtocolMessage", {}, true},
      {"API/Message/QueryResult.proto", "UldaProtocolMessage", {}, true},
      {"proto/rpcline.proto", "rpcline", {}, false},
  };
  return files;
}

TEST(SchemaRegistration, EveryProtocolFileIsInTheGeneratedPool) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const auto& f : ProtocolFiles()) {
    SCOPED_TRACE(f.name);
    const FileDescriptor* file = pool->FindFileByName(f.name);
    // Fatal, because the checks below dereference file. A missing file ends the whole test here,
    // so the rows after it go unchecked.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), f.package);
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(testsupport::ImportNames(file), f.imports);

    // Exactly one file option (arenas) or none at all.
    google::protobuf::FileDescriptorProto proto;
    // CopyTo rebuilds the message form of the descriptor and fills in options only when the file
    // declares some, which the has_options check below relies on.
    file->CopyTo(&proto);
    google::protobuf::FileOptions expected;
    if (f.arenas) expected.set_cc_enable_arenas(true);
    // Comparing serialized options catches an extra option as well as a missing one. With arenas
    // set, both sides hold just field 31, bytes F8 01 01.
    EXPECT_EQ(proto.options().SerializeAsString(), expected.SerializeAsString());
    // Absent options and present but empty ones both serialize to nothing, so presence needs a
    // check of its own.
    EXPECT_EQ(proto.has_options(), f.arenas);
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
  }
}

TEST(SchemaRegistration, MessagesAndEnumsAreDeclaredInOrder) {
  struct Expect {
    const char* file;
    std::vector<std::string> messages;
    std::vector<std::string> enums;
  } expects[] = {
      {"Storage/FileInfo.proto", {"PayloadInfo", "FileInfo"}, {}},
      {"Database/SoundDatabase.proto", {"Instrument", "Song"}, {"Column", "DataType"}},
      {"API/Message/QueryResult.proto", {}, {"QueryResult"}},
      {"proto/rpcline.proto", {"rpc_request_header", "rpc_response_header"}, {}},
  };
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const auto& e : expects) {
    SCOPED_TRACE(e.file);
    const FileDescriptor* file = pool->FindFileByName(e.file);
    ASSERT_NE(file, nullptr);
    std::vector<std::string> enums;
    // enum_type covers only enums declared at file level. One nested in a message is not counted
    // here and does not belong in the table.
    for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
    EXPECT_EQ(testsupport::MessageNames(file), e.messages);
    EXPECT_EQ(enums, e.enums);
  }

  // Reflection follows declaration order: field 14 is declared before 13.
  const auto* search = pool->FindMessageTypeByName("UldaProtocolMessage.SoundDatabase.SearchCondition");
  ASSERT_NE(search, nullptr);
  // Fatal, because positions 12 and 13 below are valid only while the message has at least 14
  // fields.
  ASSERT_EQ(search->field_count(), 14);
  EXPECT_EQ(search->field(12)->name(), "exclude_additional_type");
  EXPECT_EQ(search->field(13)->name(), "write_protected");
  // A nested message is found by package, outer message and its own name, joined by dots.
  const auto* nested = pool->FindMessageTypeByName("UldaProtocolMessage.SoundDatabase.SortCondition.SortKeyOrder");
  ASSERT_NE(nested, nullptr);
  const auto* info = pool->FindMessageTypeByName("UldaProtocolMessage.ObjectInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->field_count(), 27);
  // This looks up by field number, unlike field(i) above, which takes a position in declaration
  // order.
  EXPECT_EQ(info->FindFieldByNumber(26)->full_name(), "UldaProtocolMessage.ObjectInfo.additional_type");
}

}  // namespace
