// The service schema files are in the generated pool before main, exactly as
// declared: names, packages, imports, options, declaration orders, services.
// This file refers to no generated class, so the files found here registered
// through static initialisation alone.
#include <algorithm>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "support/schema_files.h"

namespace {

using testsupport::File;
using testsupport::ImportNames;
using testsupport::MessageNames;

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::ServiceDescriptor;
using Names = std::vector<std::string>;

// Looks up schema files, messages, enums and services by name in the generated descriptor pool and
// compares what reflection reports with fixed lists. ServiceFiles holds one row per schema file
// and drives the two tests that loop over the files; the other tests name the files and types they
// check. The helpers turn descriptors into lists of strings, so a changed order, name or number
// shows up as a differing entry. A lookup by name gives null when nothing matches, while
// FieldNames and Methods read through their argument at once, so they need a type or service that
// is registered.
const Descriptor* Message(const std::string& full_name) {
  return DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
}

Names FieldNames(const Descriptor* message) {
  Names names;
  for (int i = 0; i < message->field_count(); ++i) {
    // The index follows declaration order in the schema, not field number, so a change of order
    // and a change of number both show up.
    const FieldDescriptor* f = message->field(i);
    names.push_back(f->name() + "=" + std::to_string(f->number()));
  }
  return names;
}

// "rpc:Request:Response" per method, in method-index order.
Names Methods(const ServiceDescriptor* service) {
  Names names;
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    // name() is the short name without the package, so a type of the same short name from another
    // package would read the same here.
    names.push_back(m->name() + ":" + m->input_type()->name() + ":" + m->output_type()->name());
  }
  return names;
}

struct SchemaFile {
  std::string name;
  // Compared in order, like services, so moving an import line counts as a change.
  Names imports;
  Names services;
  std::size_t descriptor_bytes;  // 0 where no length is given for the file
};

// The table is built once on first use, and both looping tests read that same copy. A file added
// here gets its header and options checked and, if a length is given, its size. An import need not
// have a row of its own: API/Message/QueryResult.proto has none.
const std::vector<SchemaFile>& ServiceFiles() {
  static const std::vector<SchemaFile> files = {
      {"API/Message/ObjectMessages.proto",
       {"API/Message/ObjectPath.proto", "API/Message/QueryResult.proto", "Parameter/Value.proto",
        "Storage/ObjectInfo.proto"},
       {"ObjectService"},
       11981},
      {"Parameter/ControlTaper.proto", {"Parameter/Value.proto"}, {}, 0},
      {"Parameter/ParameterDescriptor.proto", {"Parameter/Value.proto", "Parameter/ControlTaper.proto"}, {}, 0},
      {"API/Message/ParameterDescriptorMessages.proto",
       {"API/Message/QueryResult.proto", "Parameter/Value.proto", "Parameter/ParameterDescriptor.proto"},
       {"ParameterDescriptorService"},
       4316},
      {"API/Client/ParameterDescriptorRemapping.proto",
       {"Parameter/ParameterDescriptor.proto", "Parameter/Value.proto"},
       {},
       0},
      {"API/Message/FileSystemMessages.proto", {"API/Message/QueryResult.proto"}, {"FileSystemService"}, 2480},
      {"API/Message/UndoMessages.proto",
       {"API/Message/QueryResult.proto", "API/Message/UndoStatus.proto"},
       {"UndoService"},
       0},
  };
  return files;
}

TEST(ServiceSchemaFiles, RegisteredWithTheirHeaderAndDescriptorLength) {
  for (const auto& f : ServiceFiles()) {
    SCOPED_TRACE(f.name);
    const FileDescriptor* file = File(f.name);
    // Stops at the first missing file, since the lines below read through this pointer.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), "UldaProtocolMessage");
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(ImportNames(file), f.imports);
    Names services;
    for (int i = 0; i < file->service_count(); ++i) services.push_back(file->service(i)->name());
    EXPECT_EQ(services, f.services);
    EXPECT_EQ(file->extension_count(), 0);

    FileDescriptorProto proto;
    // CopyTo gives the message form of the schema, where has_options() tells a missing option
    // block from an empty one. Source comments and positions are left out, so they do not count in
    // the length below.
    file->CopyTo(&proto);
    google::protobuf::FileOptions arenas_only;
    arenas_only.set_cc_enable_arenas(true);
    // Comparing the serialised options catches a further option as well as a missing one: the
    // field has presence, so an unset cc_enable_arenas differs from one set to true whatever its
    // default is.
    EXPECT_EQ(proto.options().SerializeAsString(), arenas_only.SerializeAsString());
    for (const auto& service : proto.service()) {
      EXPECT_FALSE(service.has_options());
      for (const auto& method : service.method()) {
        EXPECT_FALSE(method.has_options());
        EXPECT_FALSE(method.client_streaming() || method.server_streaming());
      }
    }
    if (f.descriptor_bytes != 0) {
      // The length moves with an added field, a longer name or an extra option, but a rename of
      // equal length passes, so the tests below also list names.
      EXPECT_EQ(proto.ByteSizeLong(), f.descriptor_bytes);
    }
  }
}

TEST(ServiceSchemaFiles, OnlyTheDigestCarriesFieldOptions) {
  Names with_options;
  for (const auto& f : ServiceFiles()) {
    FileDescriptorProto proto;
    File(f.name)->CopyTo(&proto);
    // A work stack instead of recursion, so nested types are reached at any depth. It holds
    // pointers into proto, which therefore has to outlive it and stay unchanged during the walk.
    std::vector<std::pair<std::string, const google::protobuf::DescriptorProto*>> pending;
    for (const auto& m : proto.message_type()) pending.emplace_back(m.name(), &m);
    while (!pending.empty()) {
      // Copies the entry out before pop_back destroys it; a reference would dangle.
      auto [path, m] = pending.back();
      pending.pop_back();
      // A map field would fail here too, since its generated entry type carries the map_entry
      // option.
      EXPECT_FALSE(m->has_options()) << path;
      for (const auto& nested : m->nested_type()) pending.emplace_back(path + "." + nested.name(), &nested);
      for (const auto& field : m->field()) {
        // Records explicit options only. Numeric lists that are packed merely by the proto3
        // default have no option block and are not listed.
        if (field.has_options()) with_options.push_back(path + "." + field.name() + " " + field.options().ShortDebugString());
      }
    }
  }
  // The stack visits the last pushed type first, so the order found is not the schema's; sorting
  // makes the comparison independent of it.
  std::sort(with_options.begin(), with_options.end());
  EXPECT_EQ(with_options, (Names{"GetDigestResponse.child_id packed: true", "GetDigestResponse.deprecated deprecated: true",
                                 "GetDigestResponse.parent_id packed: true"}));
}

TEST(ServiceSchemaFiles, ObjectMessagesAreDeclaredInFileOrder) {
  const FileDescriptor* file = File("API/Message/ObjectMessages.proto");
  ASSERT_NE(file, nullptr);
  const Names expected = {
      "GetIDRequest", "GetIDResponse", "GetNameRequest", "GetNameResponse", "GetFullPathRequest",
      "GetFullPathResponse", "GetDigestRequest", "GetDigestResponse", "GetMultipleDigestsRequest",
      "GetMultipleDigestsResponse", "GetNumChildrenRequest", "GetNumChildrenResponse", "GetChildRequest",
      "GetChildResponse", "WriteToFileRequest", "WriteToFileResponse", "ReadFromFileRequest",
      "ReadFromFileResponse", "WriteToBufferRequest", "WriteToBufferResponse", "HasDefaultSettingsRequest",
      "HasDefaultSettingsResponse", "WriteAsDefaultsRequest", "WriteAsDefaultsResponse",
      "RecallDefaultSettingsRequest", "RecallDefaultSettingsResponse", "ReadFromBufferRequest",
      "ReadFromBufferResponse", "WriteToDatabaseRequest", "WriteToDatabaseResponse", "CopyFromDatabaseRequest",
      "CopyFromDatabaseResponse", "HasDynamicChildrenRequest", "HasDynamicChildrenResponse", "DeleteChildRequest",
      "DeleteChildResponse", "RearrangeChildRequest", "RearrangeChildResponse", "CreateChildRequest",
      "CreateChildResponse", "CanCreateChildRequest", "CanCreateChildResponse", "CanCreateTypeRequest",
      "CanCreateTypeResponse", "HasValueRequest", "HasValueResponse", "GetParameterDescriptorRequest",
      "GetParameterDescriptorResponse", "GetValueRequest", "GetValueResponse", "SetValueRequest",
      "SetValueResponse", "SuggestValueRequest", "SuggestValueResponse", "SetValueByRelativeStepsRequest",
      "SetValueByRelativeStepsResponse", "IsEnabledRequest", "IsEnabledResponse", "SetObjectInfoRequest",
      "SetObjectInfoResponse", "DebugStringRequest", "DebugStringResponse", "CollectModulationTargetsRequest",
      "CollectModulationTargetsResponse", "GetProgramFromPoolRequest", "GetProgramFromPoolResponse",
      "GetPerformanceFromPoolRequest", "GetPerformanceFromPoolResponse", "GetPatchWaveSequenceLaneStatusRequest",
      "GetPatchWaveSequenceLaneStatusResponse"};
  // Comparing whole vectors catches a missing, extra or moved message. A new message therefore has
  // to be entered at the same position as in the schema.
  EXPECT_EQ(MessageNames(file), expected);
  ASSERT_EQ(file->enum_type_count(), 1);
  const auto* change = file->enum_type(0);
  EXPECT_EQ(change->name(), "ObjectChangeType");
  ASSERT_EQ(change->value_count(), 2);
  // The first value of a proto3 enum has to be 0, so its number needs no check.
  EXPECT_EQ(change->value(0)->name(), "OBJECT_CHANGED_BY_USER_ACTION");
  EXPECT_EQ(change->value(1)->name(), "OBJECT_CHANGED_INTERNALLY");
  EXPECT_EQ(change->value(1)->number(), 1);

  // The only nested type of the file.
  int nested = 0;
  // Counts direct children only; a type inside LaneStatus would not be included.
  for (int i = 0; i < file->message_type_count(); ++i) nested += file->message_type(i)->nested_type_count();
  EXPECT_EQ(nested, 1);
  // A nested type is found by its full name: package, outer message, then the type itself, joined
  // by dots.
  const auto* lane = Message("UldaProtocolMessage.GetPatchWaveSequenceLaneStatusResponse.LaneStatus");
  ASSERT_NE(lane, nullptr);
  EXPECT_EQ(FieldNames(lane), (Names{"num_steps=1", "current_step=2", "start_step=3", "end_step=4",
                                     "loop_start_step=5", "loop_end_step=6"}));
}

TEST(ServiceSchemaFiles, DeclarationOrderThatDiffersFromNumberOrder) {
  // Reflection follows declaration order, the wire follows numbers.
  EXPECT_EQ(FieldNames(Message("UldaProtocolMessage.GetValueResponse")), (Names{"result=2", "value=1"}));
  // allow_undo is fourth in the declaration but has number 10, so it comes last on the wire.
  EXPECT_EQ(FieldNames(Message("UldaProtocolMessage.ParameterDescriptor")),
            (Names{"name=1", "type=2", "can_modulate=3", "allow_undo=10", "min_value=4", "max_value=5", "unit_text=6",
                   "max_text_length=7", "control_taper=8", "value_group_name=9"}));
  EXPECT_EQ(FieldNames(Message("UldaProtocolMessage.CreateChildRequest")),
            (Names{"object_path=1", "change_type=2", "start_index=3", "num_objects=4"}));
  // change_type is field 4 here but field 2 in CreateChildRequest, where start_index and
  // num_objects move to 3 and 4. The bytes of one would be misread as the other.
  EXPECT_EQ(FieldNames(Message("UldaProtocolMessage.DeleteChildRequest")),
            (Names{"object_path=1", "start_index=2", "num_objects=3", "change_type=4"}));
}

TEST(ServiceSchemaFiles, RecordFilesDeclareTheirTypes) {
  EXPECT_EQ(MessageNames(File("Parameter/ControlTaper.proto")), (Names{"PiecewiseLinearControlTaper", "ControlTaper"}));
  const auto* taper = Message("UldaProtocolMessage.ControlTaper");
  ASSERT_NE(taper, nullptr);
  // An optional scalar in proto3 would add a synthetic oneof and raise this count.
  ASSERT_EQ(taper->oneof_decl_count(), 1);
  EXPECT_EQ(taper->oneof_decl(0)->name(), "taper_type");
  EXPECT_EQ(FieldNames(Message("UldaProtocolMessage.PiecewiseLinearControlTaper.BreakPoint")),
            (Names{"control_position=1", "value=2"}));

  // The enum is nested in a message, so the message name is part of its full name. Its values
  // belong to the message's scope, not to the enum's.
  const auto* type = DescriptorPool::generated_pool()->FindEnumTypeByName("UldaProtocolMessage.ParameterDescriptor.Type");
  ASSERT_NE(type, nullptr);
  Names kinds;
  for (int i = 0; i < type->value_count(); ++i) kinds.push_back(type->value(i)->name() + "=" + std::to_string(type->value(i)->number()));
  EXPECT_EQ(kinds, (Names{"NUMERIC_INT=0", "NUMERIC_FLOAT=1", "STRING=2", "STRING_LIST=3", "TOGGLE=4",
                          "DATABASE_SELECTOR=5", "OBJECT_ALIAS=6", "OBJECT_SELECTOR=7", "MULTISAMPLE_SELECTOR=8"}));

  EXPECT_EQ(FieldNames(Message("UldaProtocolMessage.ParameterDescriptorRemapping")),
            (Names{"remap_from_descriptor_name=1", "remap_to_descriptor=2", "transform_type=3", "transform_table=4"}));
  EXPECT_EQ(FieldNames(Message("UldaProtocolMessage.ParameterDescriptorRemapping.TransformValue")),
            (Names{"from=1", "to=2"}));

  // Requests and responses alternate. The value group pair is fourth here, but its rpc is ninth in
  // the service block checked below.
  EXPECT_EQ(MessageNames(File("API/Message/ParameterDescriptorMessages.proto")),
            (Names{"GetParameterDescriptorDigestRequest", "GetParameterDescriptorDigestResponse",
                   "GetParameterDescriptorMultipleDigestsRequest", "GetParameterDescriptorMultipleDigestsResponse",
                   "IsValidValueRequest", "IsValidValueResponse", "GetValueGroupRequest", "GetValueGroupResponse",
                   "ClipValueRequest", "ClipValueResponse", "ConvertValueToTextRequest", "ConvertValueToTextResponse",
                   "ConvertTextToValueRequest", "ConvertTextToValueResponse", "GetMaxTextLengthRequest",
                   "GetMaxTextLengthResponse", "GetUnitTextRequest", "GetUnitTextResponse",
                   "IsAssociatedLeafObjectRequest", "IsAssociatedLeafObjectResponse",
                   "GetModulationSourceObjectRequest", "GetModulationSourceObjectResponse",
                   "ConvertValueToStorageRequest", "ConvertValueToStorageResponse", "ConvertValueFromStorageRequest",
                   "ConvertValueFromStorageResponse"}));
  EXPECT_EQ(MessageNames(File("API/Message/FileSystemMessages.proto")),
            (Names{"GetExternalRootPathRequest", "GetExternalRootPathResponse", "GetFileListRequest",
                   "GetFileListResponse", "SynchronizeRequest", "SynchronizeResponse", "WriteGlobalSettingsRequest",
                   "WriteGlobalSettingsResponse", "WriteFileRequest", "WriteFileResponse", "DeleteFileRequest",
                   "DeleteFileResponse", "StartSystemUpdateRequest", "StartSystemUpdateResponse",
                   "GetCalibrationDataRequest", "GetCalibrationDataResponse", "SetCalibrationDataRequest",
                   "SetCalibrationDataResponse"}));
  EXPECT_EQ(FieldNames(Message("UldaProtocolMessage.GetFileListResponse.FileNode")),
            (Names{"name=1", "is_folder=2", "child_node=3"}));
  // SetDirty comes before ClearFutureTransactions here and after it in the service block.
  EXPECT_EQ(MessageNames(File("API/Message/UndoMessages.proto")),
            (Names{"ClearUndoHistoryRequest", "ClearUndoHistoryResponse", "GetStatusRequest", "GetStatusResponse",
                   "BeginNewTransactionRequest", "BeginNewTransactionResponse", "UndoRequest", "UndoResponse",
                   "RedoRequest", "RedoResponse", "SetDirtyRequest", "SetDirtyResponse",
                   "ClearFutureTransactionsRequest", "ClearFutureTransactionsResponse"}));
}

// Method index = position in the service block, which is not the message order.
TEST(ServiceSchemaFiles, ServiceBlocksListTheirRpcsInMethodOrder) {
  const auto* object = DescriptorPool::generated_pool()->FindServiceByName("UldaProtocolMessage.ObjectService");
  ASSERT_NE(object, nullptr);
  // Rpcs whose messages drop the word "Object" name them explicitly.
  const std::vector<std::pair<std::string, std::string>> object_rpcs = {
      {"GetID", ""}, {"GetName", ""}, {"IsEnabled", ""}, {"GetFullPath", ""}, {"GetDigest", ""},
      {"GetMultipleDigests", ""}, {"GetNumChildren", ""}, {"GetChildObject", "GetChild"},
      {"HasDynamicChildren", ""}, {"DeleteChildObject", "DeleteChild"}, {"RearrangeChildObject", "RearrangeChild"},
      {"CreateChildObject", "CreateChild"}, {"CanCreateChildObject", "CanCreateChild"}, {"CanCreateType", ""},
      {"HasValue", ""}, {"GetParameterDescriptor", ""}, {"GetValue", ""}, {"SetValue", ""},
      {"SetValueByRelativeSteps", ""}, {"SuggestValue", ""}, {"SetObjectInfo", ""}, {"WriteToFile", ""},
      {"ReadFromFile", ""}, {"WriteToBuffer", ""}, {"ReadFromBuffer", ""}, {"WriteToDatabase", ""},
      {"CopyFromDatabase", ""}, {"HasDefaultSettings", ""}, {"WriteAsDefaults", ""}, {"RecallDefaultSettings", ""},
      {"GetProgramFromPool", ""}, {"GetPerformanceFromPool", ""}, {"DebugString", ""},
      {"CollectModulationTargets", ""}, {"GetPatchWaveSequenceLaneStatus", ""}};
  Names expected;
  for (const auto& [rpc, stem] : object_rpcs) {
    const std::string s = stem.empty() ? rpc : stem;
    expected.push_back(rpc + ":" + s + "Request:" + s + "Response");
  }
  // Index, count and message types are checked at once: an rpc inserted in the middle shifts each
  // later one.
  EXPECT_EQ(Methods(object), expected);

  const auto* descriptors =
      DescriptorPool::generated_pool()->FindServiceByName("UldaProtocolMessage.ParameterDescriptorService");
  ASSERT_NE(descriptors, nullptr);
  // The service files share one package, and GetDigestRequest and GetMultipleDigestsRequest
  // already belong to the object messages, so the first two rpcs need message types with longer
  // names. The other rows follow the plain rule of rpc name plus Request or Response.
  EXPECT_EQ(Methods(descriptors),
            (Names{"GetDigest:GetParameterDescriptorDigestRequest:GetParameterDescriptorDigestResponse",
                   "GetMultipleDigests:GetParameterDescriptorMultipleDigestsRequest:"
                   "GetParameterDescriptorMultipleDigestsResponse",
                   "IsValidValue:IsValidValueRequest:IsValidValueResponse",
                   "ClipValue:ClipValueRequest:ClipValueResponse",
                   "ConvertValueToText:ConvertValueToTextRequest:ConvertValueToTextResponse",
                   "ConvertTextToValue:ConvertTextToValueRequest:ConvertTextToValueResponse",
                   "IsAssociatedLeafObject:IsAssociatedLeafObjectRequest:IsAssociatedLeafObjectResponse",
                   "GetModulationSourceObject:GetModulationSourceObjectRequest:GetModulationSourceObjectResponse",
                   "GetValueGroup:GetValueGroupRequest:GetValueGroupResponse",
                   "ConvertValueToStorage:ConvertValueToStorageRequest:ConvertValueToStorageResponse",
                   "ConvertValueFromStorage:ConvertValueFromStorageRequest:ConvertValueFromStorageResponse"}));

  Names plain;
  for (const char* rpc : {"GetExternalRootPath", "GetFileList", "Synchronize", "WriteGlobalSettings", "WriteFile",
                          "DeleteFile", "StartSystemUpdate", "GetCalibrationData", "SetCalibrationData"}) {
    // std::string(rpc) has to come first: two const char* values cannot be added.
    plain.push_back(std::string(rpc) + ":" + rpc + "Request:" + rpc + "Response");
  }
  EXPECT_EQ(Methods(DescriptorPool::generated_pool()->FindServiceByName("UldaProtocolMessage.FileSystemService")), plain);

  // The same list is reused, so the file-system entries have to go before the undo rows are added.
  plain.clear();
  for (const char* rpc : {"ClearUndoHistory", "GetStatus", "BeginNewTransaction", "Undo", "Redo",
                          "ClearFutureTransactions", "SetDirty"}) {
    plain.push_back(std::string(rpc) + ":" + rpc + "Request:" + rpc + "Response");
  }
  // Fixes ClearFutureTransactions at method index 5 and SetDirty at 6, counting from 0.
  EXPECT_EQ(Methods(DescriptorPool::generated_pool()->FindServiceByName("UldaProtocolMessage.UndoService")), plain);
}

}  // namespace
