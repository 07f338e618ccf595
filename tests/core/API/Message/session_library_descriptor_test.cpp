// The session, notification, event and sound-library schema files as the
// generated pool holds them: names, imports, options, declaration order,
// services, and the exact size of the sound-library descriptor. No generated
// class is referred to here.
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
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

// One rpc reduced to the unqualified names of itself and its two message types, so that expected
// tables can be written as plain text. The package is not part of the comparison.
struct Method {
  std::string name, request, response;
};

// Index i runs in declaration order, so comparing the result with a table also checks the order of
// the rpcs.
std::vector<Method> Methods(const ServiceDescriptor* service) {
  std::vector<Method> methods;
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    methods.push_back({m->name(), m->input_type()->name(), m->output_type()->name()});
  }
  return methods;
}

// Has to stay in the namespace of Method: the comparison of two vectors finds it by
// argument-dependent lookup, and EXPECT_EQ on them would not compile without it.
bool operator==(const Method& a, const Method& b) {
  return a.name == b.name && a.request == b.request && a.response == b.response;
}

// GoogleTest finds this by the same lookup and uses it to print a mismatch as
// "Add(ClientAddRequest) -> ClientAddResponse" instead of the raw bytes of the struct.
void PrintTo(const Method& m, std::ostream* os) { *os << m.name << "(" << m.request << ") -> " << m.response; }

// name, imports, top-level messages, top-level enums, service
struct FileLayout {
  std::string name;
  // This list and the two after it are compared as ordered vectors, so a new entry belongs at the
  // place it has in the schema file, not at the end.
  std::vector<std::string> imports;
  std::vector<std::string> messages;
  // Enums nested in a message are not listed: ServerMessages.proto has only "ServerConstants"
  // here, though ServerPublishMessageHeader holds a further enum.
  std::vector<std::string> enums;
  // Empty means that the file must declare no service at all.
  std::string service;
};

// The table is built on the first call and then shared by the tests that walk the same four files,
// so a file added here is covered by each of them.
const std::vector<FileLayout>& Layouts() {
  static const std::vector<FileLayout> layouts = {
      {"API/Message/ClientMessages.proto",
       {"API/Message/QueryResult.proto"},
       {"ClientIdentifyServerRequest", "ClientIdentifyServerResponse", "ClientAddRequest", "ClientAddResponse",
        "ClientRemoveRequest", "ClientRemoveResponse", "ServerQuitRequest", "ServerQuitResponse",
        "CheckpointRequest", "CheckpointResponse", "SetDateTimeRequest", "SetDateTimeResponse"},
       {},
       "ClientService"},
      {"API/Message/ServerMessages.proto",
       {"API/Message/ObjectPath.proto", "API/Message/UndoStatus.proto", "Database/SoundDatabase.proto",
        "Database/SoundDatabaseRecord.proto", "Parameter/Value.proto", "Storage/ObjectInfo.proto"},
       {"ServerPing", "ServerQuitting", "NotifyObjectDeleted", "NotifyObjectRenamed",
        "NotifyObjectValueAboutToChange", "NotifyObjectValueChanged", "NotifyObjectEnablementChanged",
        "NotifyObjectValueDescriptorReassigned", "NotifyObjectInfoChanged", "NotifyObjectDatabaseIdChanged",
        "NotifyObjectChildAboutToChange", "NotifyObjectChildAdded", "NotifyObjectChildRemoved",
        "NotifyObjectChildRearranged", "NotifyObjectChildChanged", "NotifyParameterDescriptorChanged",
        "NotifyUndoStatusChanged", "NotifySoundLibrarySoundAdded", "NotifySoundLibrarySoundRemoved",
        "NotifySoundLibrarySoundChanged", "NotifySoundLibraryCollectionAdded",
        "NotifySoundLibraryCollectionRemoved", "NotifySoundDatabaseViewUpdated",
        "NotifySoundLibraryCollectionPreloadChanged", "NotifyPerformanceMixerFeedback", "ServerPublishMessage",
        "NotifyCheckpoint", "ServerPublishMessageHeader"},
       {"ServerConstants"},
       ""},
      {"API/Message/EventMessages.proto",
       {"API/Message/QueryResult.proto"},
       {"NoteOnRequest", "NoteOnResponse", "NoteOffRequest", "NoteOffResponse", "RawMidiMessageRequest",
        "RawMidiMessageResponse"},
       {},
       "EventService"},
      {"API/Message/SoundLibraryMessages.proto",
       {"API/Message/QueryResult.proto", "Database/SoundDatabase.proto", "Database/SoundDatabaseRecord.proto",
        "Database/SoundDatabaseSearchCondition.proto", "Database/SoundDatabaseSortCondition.proto",
        "Storage/ObjectInfo.proto"},
       {
           // Database views.
           "CreateViewRequest", "CreateViewResponse", "DeleteViewRequest", "DeleteViewResponse",
           "SetReadColumnsRequest", "SetReadColumnsResponse", "SetSortConditionRequest", "SetSortConditionResponse",
           "SetSearchConditionRequest", "SetSearchConditionResponse", "CountResultsRequest", "CountResultsResponse",
           "ReadRecordsRequest", "ReadRecordsResponse", "GetIndexOfRowIDRequest", "GetIndexOfRowIDResponse",
           "GetRowIDOfIndexRequest", "GetRowIDOfIndexResponse", "GetRowIDVectorOfIndexRequest",
           "GetRowIDVectorOfIndexResponse", "GetRowIdsForUuidsRequest", "GetRowIdsForUuidsResponse",
           // Import and export.
           "ImportedRecord", "ImportFileRequest", "ImportFileResponse", "ImportFromBufferRequest",
           "ImportFromBufferResponse", "UpdateObjectInfoRequest", "UpdateObjectInfoResponse", "ImportFolderRequest",
           "ImportFolderResponse", "ExportAllRequest", "ExportAllResponse", "ExportLibraryRequest",
           "ExportLibraryResponse", "ExportSoundListRequest", "ExportSoundListResponse",
           "ExportSoundListBundleRequest", "ExportSoundListBundleResponse", "ExportToBufferRequest",
           "ExportToBufferResponse", "RebuildDatabaseRequest", "RebuildDatabaseResponse",
           // Records, metadata, tags, deletion, duplication.
           "ReadRecordRequest", "ReadRecordResponse", "ReadMultipleRecordsRequest", "ReadMultipleRecordsResponse",
           "GetExampleRecordRequest", "GetExampleRecordResponse", "UpdateMetadataRequest", "UpdateMetadataResponse",
           "AddTagRequest", "AddTagResponse", "RemoveTagRequest", "RemoveTagResponse", "DeleteSoundRequest",
           "DeleteSoundResponse", "DeleteAllSoundsForTypeRequest", "DeleteAllSoundsForTypeResponse",
           "DuplicateSoundRequest", "DuplicateSoundResponse", "GetIdsMatchingDataTypesRequest",
           "GetIdsMatchingDataTypesResponse", "GetUniqueStringValuesRequest", "GetUniqueStringValuesResponse",
           // Collections, multisamples, preload, conversion.
           "RemapUuid", "UuidName", "GetMultiSampleRemapTableRequest", "GetMultiSampleRemapTableResponse",
           "RemapMultiSampleReferencesRequest", "RemapMultiSampleReferencesResponse",
           "GetCollectionMultiSampleListRequest", "GetCollectionMultiSampleListResponse", "GetCollectionUuidRequest",
           "GetCollectionUuidResponse", "GetAllCollectionInfoRequest", "GetAllCollectionInfoResponse",
           "GetTotalWaveMotionDataSizeRequest", "GetTotalWaveMotionDataSizeResponse", "SetCollectionPreloadRequest",
           "SetCollectionPreloadResponse", "GetCollectionNamesRequest", "GetCollectionNamesResponse",
           "GetInstrumentsRequest", "GetInstrumentsResponse", "UpdateProgramInPerformanceRequest",
           "UpdateProgramInPerformanceResponse", "PerformSoundConversionTasksRequest",
           "PerformSoundConversionTasksResponse",
       },
       {},
       "SoundLibraryService"},
  };
  return layouts;
}

TEST(SessionLibraryDescriptors, FilesHaveTheirPackageImportsOptionsAndDeclarationOrder) {
  for (const auto& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    const FileDescriptor* file = File(layout.name);
    // A missing file ends the whole test, not just this round of the loop, because the lines below
    // dereference the pointer.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), "UldaProtocolMessage");
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);

    EXPECT_EQ(ImportNames(file), layout.imports);

    // The proto form is needed because it tells whether options were set at all; the descriptor's
    // own options() hands back a default instance when there are none.
    FileDescriptorProto proto;
    file->CopyTo(&proto);
    // The expected options hold this one field. It has explicit presence, so it is serialized even
    // where true is also its default. Any further option in the schema file would add bytes and
    // break the equality.
    google::protobuf::FileOptions arenas_only;
    arenas_only.set_cc_enable_arenas(true);
    EXPECT_EQ(proto.options().SerializeAsString(), arenas_only.SerializeAsString());

    EXPECT_EQ(MessageNames(file), layout.messages);
    std::vector<std::string> enums;
    // Walks the top-level enums only, in declaration order.
    for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
    EXPECT_EQ(enums, layout.enums);

    if (layout.service.empty()) {
      EXPECT_EQ(file->service_count(), 0);
    } else {
      // The count is asserted first, since service(0) on a file without services would be out of
      // range.
      ASSERT_EQ(file->service_count(), 1);
      EXPECT_EQ(file->service(0)->name(), layout.service);
      EXPECT_FALSE(proto.service(0).has_options());
    }
    EXPECT_EQ(file->extension_count(), 0);
    // Looks at options of top-level messages only; field options are collected by a later test.
    for (const auto& message : proto.message_type()) EXPECT_FALSE(message.has_options()) << message.name();
  }
}

TEST(SessionLibraryDescriptors, SoundLibraryDescriptorHasItsExactSize) {
  const FileDescriptor* file = File("API/Message/SoundLibraryMessages.proto");
  ASSERT_NE(file, nullptr);
  FileDescriptorProto proto;
  file->CopyTo(&proto);
  // The serialized descriptor holds every name, number and type, so the size catches small schema
  // changes: one more letter in a field name makes it at least one byte larger. A rename of equal
  // length keeps the size and is left to the name lists. CopyTo does not copy source locations, so
  // comments in the schema do not count. A deliberate schema change needs a new number here.
  EXPECT_EQ(proto.ByteSizeLong(), 14598u);

  // 89 top-level messages and two nested ones; one oneof in the whole file.
  int nested = 0, oneofs = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* m = file->message_type(i);
    // Counts direct children of top-level messages. A map field would show up too, as protobuf
    // gives each one a nested entry type.
    nested += m->nested_type_count();
    // A proto3 field marked optional gets a synthetic oneof that is counted here as well, so
    // adding one would raise the total.
    oneofs += m->oneof_decl_count();
  }
  // The number follows from the rpc list: 43 rpcs with a request and a response each make 86, and
  // ImportedRecord, RemapUuid and UuidName bring it to 89.
  EXPECT_EQ(file->message_type_count(), 89);
  EXPECT_EQ(nested, 2);
  EXPECT_EQ(oneofs, 1);
  const auto* pool = DescriptorPool::generated_pool();
  // A nested type is looked up with its outer message as part of the name. These two lookups
  // account for the two nested types counted above.
  EXPECT_NE(pool->FindMessageTypeByName("UldaProtocolMessage.GetAllCollectionInfoResponse.CollectionInfo"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("UldaProtocolMessage.UpdateProgramInPerformanceResponse.Record"), nullptr);
  // Holds the single oneof counted above, so a second one elsewhere would already have failed the
  // total.
  const Descriptor* read = pool->FindMessageTypeByName("UldaProtocolMessage.ReadRecordRequest");
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->oneof_decl_count(), 1);
  EXPECT_EQ(read->oneof_decl(0)->name(), "id_type");
  EXPECT_EQ(read->oneof_decl(0)->field_count(), 2);
}

TEST(SessionLibraryDescriptors, ServicesListTheirRpcsInIndexOrder) {
  // The rpc order is independent of the message order: SetDateTime comes fourth here, while its
  // messages are the last two in the file layout.
  const std::vector<Method> client = {
      {"IdentifyServer", "ClientIdentifyServerRequest", "ClientIdentifyServerResponse"},
      {"Add", "ClientAddRequest", "ClientAddResponse"},
      {"Remove", "ClientRemoveRequest", "ClientRemoveResponse"},
      {"SetDateTime", "SetDateTimeRequest", "SetDateTimeResponse"},
      {"Quit", "ServerQuitRequest", "ServerQuitResponse"},
      {"Checkpoint", "CheckpointRequest", "CheckpointResponse"},
  };
  const std::vector<Method> event = {
      {"NoteOn", "NoteOnRequest", "NoteOnResponse"},
      {"NoteOff", "NoteOffRequest", "NoteOffResponse"},
      {"RawMidiMessage", "RawMidiMessageRequest", "RawMidiMessageResponse"},
  };
  // Every sound-library rpc takes <rpc>Request and answers <rpc>Response.
  const std::vector<std::string> library = {
      "CreateView", "DeleteView", "SetReadColumns", "SetSortCondition", "SetSearchCondition", "CountResults",
      "ReadRecords", "GetIndexOfRowID", "GetRowIDOfIndex", "GetRowIDVectorOfIndex", "GetCollectionMultiSampleList",
      "GetRowIdsForUuids", "GetMultiSampleRemapTable", "RemapMultiSampleReferences", "ImportFile", "ImportFolder",
      "ImportFromBuffer", "UpdateObjectInfo", "ExportAll", "ExportLibrary", "ExportSoundList",
      "ExportSoundListBundle", "ExportToBuffer", "RebuildDatabase", "ReadRecord", "ReadMultipleRecords",
      "GetExampleRecord", "UpdateMetadata", "AddTag", "RemoveTag", "DeleteSound", "DeleteAllSoundsForType",
      "DuplicateSound", "GetUniqueStringValues", "GetIdsMatchingDataTypes", "GetCollectionUuid",
      "GetCollectionNames", "GetAllCollectionInfo", "GetInstruments", "GetTotalWaveMotionDataSize",
      "SetCollectionPreload", "UpdateProgramInPerformance", "PerformSoundConversionTasks",
  };
  std::vector<Method> library_methods;
  // "AddTag" becomes {"AddTag", "AddTagRequest", "AddTagResponse"}. An rpc that breaks this naming
  // pattern could not go into the short list and would need a full row.
  for (const auto& name : library) library_methods.push_back({name, name + "Request", name + "Response"});

  const auto* pool = DescriptorPool::generated_pool();
  // The table points to the vectors above instead of copying them; they live until the end of the
  // test.
  const std::pair<const char*, const std::vector<Method>*> services[] = {
      {"UldaProtocolMessage.ClientService", &client},
      {"UldaProtocolMessage.EventService", &event},
      {"UldaProtocolMessage.SoundLibraryService", &library_methods},
  };
  for (const auto& [name, expected] : services) {
    SCOPED_TRACE(name);
    const ServiceDescriptor* service = pool->FindServiceByName(name);
    // Guards the calls below; a missing service ends the test, and the trace names which one it
    // was.
    ASSERT_NE(service, nullptr);
    // Vector equality covers the count too, so a missing, extra or moved rpc fails here.
    EXPECT_EQ(Methods(service), *expected);
    // Every rpc has to be unary: one request, one response, no stream on either side.
    for (int i = 0; i < service->method_count(); ++i) {
      EXPECT_FALSE(service->method(i)->client_streaming());
      EXPECT_FALSE(service->method(i)->server_streaming());
    }
  }
  // Checks the table itself; an rpc added to the schema and to the list also needs this count
  // raised.
  EXPECT_EQ(library_methods.size(), 43u);
}

// Returns field numbers by declaration index, not sorted. An unknown message gives an empty list,
// so the caller's comparison fails with a readable difference instead of a null dereference.
std::vector<int> DeclaredNumbers(const char* message) {
  const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(message);
  std::vector<int> numbers;
  if (d == nullptr) return numbers;
  for (int i = 0; i < d->field_count(); ++i) numbers.push_back(d->field(i)->number());
  return numbers;
}

TEST(SessionLibraryDescriptors, FieldsKeepTheirDeclarationOrderAndOnlyTheListedOption) {
  // Number 3 is declared fifth, after 5. Sorting the fields in the schema would leave the wire
  // format alone but change their indexes: field(4) would then no longer be number 3.
  EXPECT_EQ(DeclaredNumbers("UldaProtocolMessage.ClientIdentifyServerResponse"),
            (std::vector<int>{1, 2, 4, 5, 3, 6, 7}));
  // Numbers 6 and 7 are not in use, and 8 is declared after 10.
  EXPECT_EQ(DeclaredNumbers("UldaProtocolMessage.ImportFileResponse"), (std::vector<int>{1, 2, 3, 4, 5, 9, 10, 8}));
  EXPECT_EQ(DeclaredNumbers("UldaProtocolMessage.ImportFolderResponse"),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 12, 13, 11}));

  // The one field option of these four files: api_version_minor is deprecated.
  std::vector<std::string> with_options;
  for (const auto& layout : Layouts()) {
    FileDescriptorProto proto;
    File(layout.name)->CopyTo(&proto);
    // Gathers each top-level message and its direct children, so one loop can check both levels.
    // The pointers refer into proto, which is not changed while they are in use.
    std::vector<const google::protobuf::DescriptorProto*> messages;
    for (const auto& m : proto.message_type()) {
      messages.push_back(&m);
      for (const auto& n : m.nested_type()) messages.push_back(&n);
    }
    for (const auto* m : messages) {
      for (const auto& f : m->field()) {
        // Presence is tested, not content, so a field with any option set is recorded, whichever
        // option it is. The name is the message and the field without package or outer message.
        if (f.has_options()) with_options.push_back(m->name() + "." + f.name());
      }
    }
  }
  // Equality with a one-element list proves both that this field has options and that no other one
  // does.
  EXPECT_EQ(with_options, (std::vector<std::string>{"ClientIdentifyServerResponse.api_version_minor"}));
  const auto* minor = DescriptorPool::generated_pool()->FindFieldByName(
      "UldaProtocolMessage.ClientIdentifyServerResponse.api_version_minor");
  ASSERT_NE(minor, nullptr);
  // The list above shows only that some option is set; this confirms which one.
  EXPECT_TRUE(minor->options().deprecated());
}

// Pins the message that wraps each notification: its oneof must match the table in number, member
// name, body type and order. NotifyObjectChildAboutToChange is declared in the same file but has
// no case in the envelope.
TEST(SessionLibraryDescriptors, EnvelopeCarriesEveryBodyUnderItsCaseNumber) {
  // Rows follow the declaration order of the oneof and are matched by position, so a new case goes
  // where the schema has it. Member and type need separate columns because they do not always
  // agree: number 62 is "object_child_deleted" but carries NotifyObjectChildRemoved.
  const struct {
    int number;
    const char* member;
    const char* type;
  } members[] = {
      {10, "server_quitting", "ServerQuitting"},
      {11, "server_ping", "ServerPing"},
      {20, "object_deleted", "NotifyObjectDeleted"},
      {21, "object_enablement_changed", "NotifyObjectEnablementChanged"},
      {22, "object_renamed", "NotifyObjectRenamed"},
      {40, "object_value_about_to_change", "NotifyObjectValueAboutToChange"},
      {41, "object_value_changed", "NotifyObjectValueChanged"},
      {42, "object_value_descriptor_reassigned", "NotifyObjectValueDescriptorReassigned"},
      {43, "object_info_changed", "NotifyObjectInfoChanged"},
      {44, "object_database_id_changed", "NotifyObjectDatabaseIdChanged"},
      {60, "object_child_changed", "NotifyObjectChildChanged"},
      {61, "object_child_added", "NotifyObjectChildAdded"},
      {62, "object_child_deleted", "NotifyObjectChildRemoved"},
      {64, "object_child_rearranged", "NotifyObjectChildRearranged"},
      {80, "parameter_descriptor_changed", "NotifyParameterDescriptorChanged"},
      {100, "undo_status_changed", "NotifyUndoStatusChanged"},
      {300, "sound_library_sound_added", "NotifySoundLibrarySoundAdded"},
      {301, "sound_library_sound_removed", "NotifySoundLibrarySoundRemoved"},
      {302, "sound_library_sound_changed", "NotifySoundLibrarySoundChanged"},
      {303, "sound_library_collection_added", "NotifySoundLibraryCollectionAdded"},
      {304, "sound_library_collection_removed", "NotifySoundLibraryCollectionRemoved"},
      {305, "sound_database_view_updated", "NotifySoundDatabaseViewUpdated"},
      {306, "sound_library_collection_preload_changed", "NotifySoundLibraryCollectionPreloadChanged"},
      {400, "performance_mixer_feedback", "NotifyPerformanceMixerFeedback"},
      {600, "checkpoint", "NotifyCheckpoint"},
  };
  const auto* pool = DescriptorPool::generated_pool();
  const Descriptor* envelope = pool->FindMessageTypeByName("UldaProtocolMessage.ServerPublishMessage");
  ASSERT_NE(envelope, nullptr);
  // Keeps oneof_decl(0) in range, and shows that there is no second oneof.
  ASSERT_EQ(envelope->oneof_decl_count(), 1);
  const auto* oneof = envelope->oneof_decl(0);
  EXPECT_EQ(oneof->name(), "server_message_type");
  // Has to stop the test on a mismatch: the loop below runs to the field count and uses the same
  // index on the table, so an extra case would read past its end.
  ASSERT_EQ(oneof->field_count(), static_cast<int>(std::size(members)));
  // 25 cases and one plain field make 26, so object_id is the only field outside the oneof.
  ASSERT_EQ(envelope->field_count(), oneof->field_count() + 1);
  EXPECT_EQ(envelope->field(0)->name(), "object_id");
  EXPECT_EQ(envelope->field(0)->type(), FieldDescriptor::TYPE_INT64);
  for (int i = 0; i < oneof->field_count(); ++i) {
    const FieldDescriptor* f = oneof->field(i);
    EXPECT_EQ(f->number(), members[i].number);
    EXPECT_EQ(f->name(), members[i].member);
    // For a field that is not a message, message_type() is null, so the type is asserted before
    // the name is read.
    ASSERT_EQ(f->type(), FieldDescriptor::TYPE_MESSAGE);
    EXPECT_EQ(f->message_type()->name(), members[i].type);
  }

  const auto* constants = pool->FindEnumTypeByName("UldaProtocolMessage.ServerConstants");
  ASSERT_NE(constants, nullptr);
  // Proto3 requires the first enum value to be zero, so the constant of interest sits at index 1.
  // Asserting the count keeps value(1) in range.
  ASSERT_EQ(constants->value_count(), 2);
  EXPECT_EQ(constants->value(1)->name(), "SERVER_HEARTBEAT_INTERVAL_MS");
  EXPECT_EQ(constants->value(1)->number(), 1000);
  // This enum is nested, so its name includes the message that encloses it.
  const auto* header = pool->FindEnumTypeByName("UldaProtocolMessage.ServerPublishMessageHeader.Constants");
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->value_count(), 2);
  EXPECT_EQ(header->value(0)->name(), "SERVER_UNUSED");
  EXPECT_EQ(header->value(1)->name(), "MAX_MESSAGE_SIZE_BYTES");
  // Programs that use this constant take their value from the schema, so a change here is a change
  // of the protocol.
  EXPECT_EQ(header->value(1)->number(), 16);
}

}  // namespace
