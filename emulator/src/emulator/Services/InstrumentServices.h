#pragma once
// The object, parameter-descriptor, file-system, undo and sound-library
// services of the instrument. Each serves the rpcs its engine implements:
// the engine answers, its notifications are published, then the reply goes
// out (Instrument::Answer). The rpcs an engine does not implement are not
// overridden, so the service's default answer (-5, "Method X() not
// implemented.") stands for them.
#include "API/Message/FileSystemMessages.rpc.h"
#include "API/Message/ObjectMessages.rpc.h"
#include "API/Message/ParameterDescriptorMessages.rpc.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "API/Message/UndoMessages.rpc.h"
#include "emulator/Instrument/Instrument.h"
#include "emulator/Services/SessionServices.h"

namespace emulator {

namespace served {
// The request and response types of a generated handler.
template <typename Handler>
struct Rpc;
template <typename Service, typename Request, typename Response>
struct Rpc<void (Service::*)(const Request&, rpcline::reply_handle<Response>)> {
  using request = Request;
  using response = Response;
};
}  // namespace served

// Overrides the handler `Name` of `Base` with the engine operation of the
// same name, answered as `how` says (Instrument::Answer, AnswerUnordered,
// AnswerInPool, AnswerOnView). The work keeps the engine, not the service.
#define EMULATOR_SERVE_AS(how, Base, Name, engine)                                                       \
  void Name(const served::Rpc<decltype(&Base::Name)>::request& request,                                  \
            rpcline::reply_handle<served::Rpc<decltype(&Base::Name)>::response> reply) override {        \
    auto* served_engine = &(engine);                                                                    \
    instrument_->how(reply, request, [served_engine](const auto& r, auto* response) {                    \
      return served_engine->Name(r, response);                                                          \
    });                                                                                                  \
  }
// In the instrument's order, publishing before the reply.
#define EMULATOR_SERVE(Base, Name, engine) EMULATOR_SERVE_AS(Answer, Base, Name, engine)
// Short, and publishes nothing: beside everything else.
#define EMULATOR_SERVE_UNORDERED(Base, Name, engine) EMULATOR_SERVE_AS(AnswerUnordered, Base, Name, engine)
// Grows with the library: on the instrument's builders.
#define EMULATOR_SERVE_IN_POOL(Base, Name, engine) EMULATOR_SERVE_AS(AnswerInPool, Base, Name, engine)
// Reads a database view: once it is built.
#define EMULATOR_SERVE_ON_VIEW(Base, Name, engine) EMULATOR_SERVE_AS(AnswerOnView, Base, Name, engine)

class ObjectServiceImpl : public UldaProtocolMessage::ObjectService {
  using Base = UldaProtocolMessage::ObjectService;

 public:
  explicit ObjectServiceImpl(Instrument* instrument) : instrument_(instrument) {}

  EMULATOR_SERVE(Base, GetID, objects())
  EMULATOR_SERVE(Base, GetName, objects())
  EMULATOR_SERVE(Base, IsEnabled, objects())
  EMULATOR_SERVE(Base, GetFullPath, objects())
  EMULATOR_SERVE(Base, GetDigest, objects())
  EMULATOR_SERVE(Base, GetMultipleDigests, objects())
  EMULATOR_SERVE(Base, GetNumChildren, objects())
  EMULATOR_SERVE(Base, GetChildObject, objects())
  EMULATOR_SERVE(Base, HasDynamicChildren, objects())
  EMULATOR_SERVE(Base, DeleteChildObject, objects())
  EMULATOR_SERVE(Base, RearrangeChildObject, objects())
  EMULATOR_SERVE(Base, CreateChildObject, objects())
  EMULATOR_SERVE(Base, CanCreateChildObject, objects())
  EMULATOR_SERVE(Base, CanCreateType, objects())
  EMULATOR_SERVE(Base, HasValue, objects())
  EMULATOR_SERVE(Base, GetParameterDescriptor, objects())
  EMULATOR_SERVE(Base, GetValue, objects())
  EMULATOR_SERVE(Base, SetValue, objects())
  EMULATOR_SERVE(Base, SetValueByRelativeSteps, objects())
  EMULATOR_SERVE(Base, SuggestValue, objects())
  EMULATOR_SERVE(Base, SetObjectInfo, objects())
  EMULATOR_SERVE(Base, DebugString, objects())
  EMULATOR_SERVE(Base, CollectModulationTargets, objects())
  EMULATOR_SERVE(Base, GetPatchWaveSequenceLaneStatus, objects())
  EMULATOR_SERVE(Base, WriteToFile, objects())
  EMULATOR_SERVE(Base, ReadFromFile, objects())
  EMULATOR_SERVE(Base, WriteToBuffer, objects())
  EMULATOR_SERVE(Base, ReadFromBuffer, objects())
  EMULATOR_SERVE(Base, HasDefaultSettings, objects())
  EMULATOR_SERVE(Base, WriteAsDefaults, objects())
  EMULATOR_SERVE(Base, RecallDefaultSettings, objects())

 private:
  ObjectServiceEngine& objects() { return instrument_->objects(); }
  Instrument* instrument_;
};

class ParameterDescriptorServiceImpl : public UldaProtocolMessage::ParameterDescriptorService {
  using Base = UldaProtocolMessage::ParameterDescriptorService;

 public:
  explicit ParameterDescriptorServiceImpl(Instrument* instrument) : instrument_(instrument) {}

  EMULATOR_SERVE(Base, GetDigest, descriptors())
  EMULATOR_SERVE(Base, GetMultipleDigests, descriptors())
  EMULATOR_SERVE(Base, IsValidValue, descriptors())
  EMULATOR_SERVE(Base, ClipValue, descriptors())
  EMULATOR_SERVE(Base, ConvertValueToText, descriptors())
  EMULATOR_SERVE(Base, ConvertTextToValue, descriptors())
  EMULATOR_SERVE(Base, GetValueGroup, descriptors())
  EMULATOR_SERVE(Base, IsAssociatedLeafObject, descriptors())
  EMULATOR_SERVE(Base, GetModulationSourceObject, descriptors())
  EMULATOR_SERVE(Base, ConvertValueToStorage, descriptors())
  EMULATOR_SERVE(Base, ConvertValueFromStorage, descriptors())

 private:
  ParameterDescriptorEngine& descriptors() { return instrument_->descriptors(); }
  Instrument* instrument_;
};

class FileSystemServiceImpl : public UldaProtocolMessage::FileSystemService {
  using Base = UldaProtocolMessage::FileSystemService;

 public:
  explicit FileSystemServiceImpl(Instrument* instrument) : instrument_(instrument) {}

  EMULATOR_SERVE(Base, GetExternalRootPath, files())
  EMULATOR_SERVE(Base, GetFileList, files())
  EMULATOR_SERVE(Base, Synchronize, files())
  EMULATOR_SERVE(Base, WriteGlobalSettings, files())
  EMULATOR_SERVE(Base, WriteFile, files())
  EMULATOR_SERVE(Base, DeleteFile, files())
  EMULATOR_SERVE_IN_POOL(Base, StartSystemUpdate, files())
  EMULATOR_SERVE(Base, GetCalibrationData, files())
  EMULATOR_SERVE(Base, SetCalibrationData, files())

 private:
  FileSystemEngine& files() { return instrument_->files(); }
  Instrument* instrument_;
};

class UndoServiceImpl : public UldaProtocolMessage::UndoService {
  using Base = UldaProtocolMessage::UndoService;

 public:
  explicit UndoServiceImpl(Instrument* instrument) : instrument_(instrument) {}

  EMULATOR_SERVE(Base, ClearUndoHistory, undo())
  EMULATOR_SERVE(Base, GetStatus, undo())
  EMULATOR_SERVE(Base, BeginNewTransaction, undo())
  EMULATOR_SERVE(Base, Undo, undo())
  EMULATOR_SERVE(Base, Redo, undo())
  EMULATOR_SERVE(Base, ClearFutureTransactions, undo())
  EMULATOR_SERVE(Base, SetDirty, undo())

 private:
  UndoEngine& undo() { return instrument_->undo(); }
  Instrument* instrument_;
};

// Edits run in the instrument's order (Answer); everything that only reads
// the library or changes a client's own views runs beside them, so a read
// never waits for another client's edit to reach the disk. Requests on a
// view wait for its build on the instrument's builders, and so do the reads
// that go over the whole library.
class SoundLibraryServiceImpl : public UldaProtocolMessage::SoundLibraryService {
  using Base = UldaProtocolMessage::SoundLibraryService;

 public:
  SoundLibraryServiceImpl(Instrument* instrument, SessionState* session) : instrument_(instrument), session_(session) {}

  // The view belongs to the peer that made it, and goes when that peer does.
  void CreateView(const UldaProtocolMessage::CreateViewRequest& request,
                  rpcline::reply_handle<UldaProtocolMessage::CreateViewResponse> reply) override {
    const std::int64_t owner = session_ ? session_->Touch(reply.peer()) : 0;
    auto* library = &instrument_->sound_library();
    instrument_->AnswerUnordered(reply, request, [library, owner](const auto& r, auto* response) {
      return library->CreateView(r, response, owner);
    });
  }
  EMULATOR_SERVE_UNORDERED(Base, DeleteView, library())
  EMULATOR_SERVE_UNORDERED(Base, SetReadColumns, library())
  EMULATOR_SERVE_UNORDERED(Base, SetSortCondition, library())
  EMULATOR_SERVE_UNORDERED(Base, SetSearchCondition, library())
  EMULATOR_SERVE_ON_VIEW(Base, CountResults, library())
  EMULATOR_SERVE_ON_VIEW(Base, ReadRecords, library())
  EMULATOR_SERVE_ON_VIEW(Base, GetIndexOfRowID, library())
  EMULATOR_SERVE_ON_VIEW(Base, GetRowIDOfIndex, library())
  EMULATOR_SERVE_ON_VIEW(Base, GetRowIDVectorOfIndex, library())
  EMULATOR_SERVE_UNORDERED(Base, GetRowIdsForUuids, library())
  EMULATOR_SERVE(Base, ImportFromBuffer, library())
  EMULATOR_SERVE(Base, UpdateObjectInfo, library())
  EMULATOR_SERVE_UNORDERED(Base, ExportToBuffer, library())
  EMULATOR_SERVE_UNORDERED(Base, ReadRecord, library())
  EMULATOR_SERVE_UNORDERED(Base, ReadMultipleRecords, library())
  EMULATOR_SERVE(Base, DeleteSound, library())
  EMULATOR_SERVE(Base, DeleteAllSoundsForType, library())
  EMULATOR_SERVE(Base, DuplicateSound, library())
  EMULATOR_SERVE_IN_POOL(Base, GetIdsMatchingDataTypes, library())
  EMULATOR_SERVE_UNORDERED(Base, GetCollectionUuid, library())
  EMULATOR_SERVE_IN_POOL(Base, GetCollectionNames, library())
  EMULATOR_SERVE_UNORDERED(Base, GetAllCollectionInfo, library())
  EMULATOR_SERVE(Base, SetCollectionPreload, library())
  EMULATOR_SERVE(Base, ImportFile, library())
  EMULATOR_SERVE(Base, ImportFolder, library())
  EMULATOR_SERVE_IN_POOL(Base, ExportAll, library())
  EMULATOR_SERVE_IN_POOL(Base, ExportLibrary, library())
  EMULATOR_SERVE_IN_POOL(Base, ExportSoundList, library())
  EMULATOR_SERVE_IN_POOL(Base, ExportSoundListBundle, library())
  EMULATOR_SERVE_IN_POOL(Base, RebuildDatabase, library())
  EMULATOR_SERVE_IN_POOL(Base, GetExampleRecord, library())
  EMULATOR_SERVE(Base, UpdateMetadata, library())
  EMULATOR_SERVE(Base, AddTag, library())
  EMULATOR_SERVE(Base, RemoveTag, library())
  EMULATOR_SERVE_IN_POOL(Base, GetUniqueStringValues, library())
  EMULATOR_SERVE_IN_POOL(Base, GetInstruments, library())
  EMULATOR_SERVE_IN_POOL(Base, GetTotalWaveMotionDataSize, library())
  EMULATOR_SERVE_IN_POOL(Base, GetCollectionMultiSampleList, library())
  EMULATOR_SERVE_IN_POOL(Base, GetMultiSampleRemapTable, library())
  EMULATOR_SERVE(Base, RemapMultiSampleReferences, library())
  EMULATOR_SERVE(Base, UpdateProgramInPerformance, library())
  EMULATOR_SERVE(Base, PerformSoundConversionTasks, library())

 private:
  SoundLibraryEngine& library() { return instrument_->sound_library(); }
  Instrument* instrument_;
  SessionState* session_;
};

#undef EMULATOR_SERVE
#undef EMULATOR_SERVE_UNORDERED
#undef EMULATOR_SERVE_IN_POOL
#undef EMULATOR_SERVE_ON_VIEW
#undef EMULATOR_SERVE_AS

}  // namespace emulator
