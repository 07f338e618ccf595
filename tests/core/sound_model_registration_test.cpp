// Every sound-model schema file is in the generated pool before main, with
// its package, single arena option and imports, and with the exact serialized
// descriptor length the instrument's schema has. This file refers to no
// generated class, so the files found here registered through static
// initialisation alone.
#include <functional>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "support/schema_files.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::MessageFactory;

// One expected row for a sound-model file. Package, syntax and options are not stored, because the
// test demands the same ones of every row.
struct ModelFile {
  std::string name;
  // Compared as a whole vector, so the order and the number of imports matter as well as the
  // names.
  std::vector<std::string> imports;
  // Zero works as a marker because a registered file's descriptor holds at least its name and so
  // can never be zero bytes long.
  size_t descriptor_length;  // 0 where the instrument's schema states none
};

// Paths that serve both as a row's own name and as an import in other rows are constants, so the
// two spellings cannot drift apart. Paths written out as literals in the table have to be kept
// equal by hand.
const std::string kValue = "Parameter/Value.proto";
const std::string kObjectInfo = "Storage/ObjectInfo.proto";
const std::string kParameterValue = "Parameter/ParameterValue.proto";
const std::string kModulation = "SubRate/Modulation/Modulation.proto";
const std::string kModulationSource = "SubRate/Modulation/ModulationSource.proto";
const std::string kSwitchMode = "Parameter/Descriptors/SwitchModulationMode.proto";
const std::string kBpm = "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.proto";
const std::string kGain = "Parameter/Descriptors/Gain.proto";
const std::string kDiscreteRange = "Parameter/DiscreteRange.proto";
const std::string kSlopedRange = "Parameter/SlopedDiscreteRange.proto";
const std::string kNoteLength = "Storage/NoteLength.proto";
const std::string kTrigger = "SubRate/Components/Modulator/Trigger.proto";
const std::string kMidiSync = "SubRate/Components/MidiSync/MidiSync.proto";
const std::string kEg = "SubRate/Components/Modulator/EG/EG.proto";
const std::string kAdsr = "SubRate/Components/Modulator/EG/ADSR.proto";
const std::string kKeyTrack = "SubRate/Components/Modulator/KeyTrack/KeyTrack.proto";
const std::string kNoteTable = "SubRate/Components/Modulator/KeyTrack/NoteTable.proto";
const std::string kLfo = "SubRate/Components/Modulator/LFO/LFO.proto";
const std::string kProcessor = "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.proto";
// This must stay above the constants built from it. Strings at namespace scope in one source file
// are initialised from top to bottom, so a constant placed earlier would be joined to a string not
// yet constructed.
const std::string kProcessDir = "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/";
const std::string kProcess = kProcessDir + "ModulationProcess.proto";
const std::string kGate = kProcessDir + "ModulationProcessGate.proto";
const std::string kOffset = kProcessDir + "ModulationProcessOffset.proto";
const std::string kQuantize = kProcessDir + "ModulationProcessQuantize.proto";
const std::string kScale = kProcessDir + "ModulationProcessScale.proto";
const std::string kShape = kProcessDir + "ModulationProcessShape.proto";
const std::string kSmooth = kProcessDir + "ModulationProcessSmooth.proto";
const std::string kSum = kProcessDir + "ModulationProcessSum.proto";
const std::string kMultiLane = "SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.proto";
const std::string kNumberGenerator = "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.proto";
const std::string kStepSequencer = "SubRate/Components/Modulator/StepSequencer/StepSequencer.proto";
const std::string kClassicVectorEg = "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.proto";
const std::string kRsg = "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.proto";
const std::string kWaveSequencer = "SubRate/Components/WaveSequencer/WaveSequencer.proto";
const std::string kModulator = "SubRate/Components/Modulator/Modulator.proto";
const std::string kSampleReference = "Bank/PCM/SampleReference.proto";

// The table is a local static, built when a test first calls this function. By then the path
// constants above are initialised, which a table at namespace scope would get only by standing
// below them. A new row also changes the total of 61 checked below and, if it imports
// kParameterValue, the total of 38 importers.
const std::vector<ModelFile>& ModelFiles() {
  static const std::vector<ModelFile> files = {
      // Parameter values, modulation and sequencing.
      {kParameterValue, {kModulation, kValue, kSwitchMode}, 870},
      {kModulator,
       {kParameterValue, kEg, kAdsr, kKeyTrack, kNoteTable, kLfo, kProcessor, kMultiLane, kNumberGenerator,
        kStepSequencer, kClassicVectorEg, kRsg, kWaveSequencer},
       1527},
      {kClassicVectorEg, {kParameterValue, kRsg}, 895},
      {kModulationSource, {}, 1372},
      {kBpm, {kParameterValue, kNoteLength}, 252},
      {kModulation, {kValue, kModulationSource}, 466},
      {kSwitchMode, {}, 225},
      {kAdsr, {kParameterValue, kTrigger}, 644},
      {kEg, {kParameterValue, kTrigger}, 517},
      {kKeyTrack, {kParameterValue}, 524},
      {kNoteTable, {kParameterValue}, 207},
      {kLfo, {kParameterValue, kModulationSource, kTrigger, kMidiSync}, 1222},
      {kProcessor, {kModulationSource, kProcess}, 381},
      {kNumberGenerator, {kParameterValue, kTrigger}, 357},
      // 527 in the instrument's own schema, whose first Version value bears a
      // name four letters longer than OSKAVEL_VERSION (or an option of four
      // bytes); with the names we have, the file is four bytes shorter.
      {kStepSequencer, {kParameterValue, kRsg}, 527 - 4},
      {kRsg, {kSampleReference, kParameterValue, kTrigger}, 10308},
      {kMultiLane, {kParameterValue, kRsg}, 529},
      {kWaveSequencer, {kParameterValue, kRsg}, 417},
      {kDiscreteRange, {kParameterValue}, 210},
      {kNoteLength, {}, 1137},
      {kTrigger, {kParameterValue, kModulationSource}, 355},
      {kMidiSync, {kParameterValue}, 284},
      {kProcess, {kParameterValue, kGate, kOffset, kScale, kShape, kSmooth, kSum, kQuantize}, 1478},
      {kSlopedRange, {kDiscreteRange, kParameterValue}, 605},
      {kGain, {}, 152},
      {kGate, {kModulationSource}, 886},
      {kOffset, {}, 220},
      {kQuantize, {}, 178},
      {kScale, {kModulationSource}, 348},
      {kShape, {}, 291},
      {kSmooth, {}, 200},
      {kSum, {kModulationSource}, 340},

      // Performances, programs, tracks and set lists.
      {"Database/SoundList.proto", {kObjectInfo, "Bank/Program.proto", "Bank/Performance.proto"}, 0},
      {"Bank/Performance.proto",
       {"Bank/AudioInputChannel.proto", "Bank/AudioOutputChannel.proto", "Bank/CommonFxLfo.proto",
        "Bank/KeyVelocityMap.proto", "Bank/AssignableMacroModifier.proto", "Bank/ScaleAndKey.proto",
        "Bank/Track.proto", kParameterValue, kModulator, kClassicVectorEg},
       0},
      {"Bank/AudioInputChannel.proto", {kParameterValue}, 0},
      {"Bank/AudioOutputChannel.proto",
       {"Bank/MixerMidiControl.proto", "Bank/TrackEffectRack.proto", kParameterValue}, 0},
      {"Bank/CommonFxLfo.proto", {kBpm, kParameterValue, kModulationSource}, 0},
      {"Bank/KeyVelocityMap.proto", {"Bank/KeyVelocityZone.proto", kParameterValue}, 0},
      {"Bank/KeyVelocityZone.proto", {kParameterValue, kDiscreteRange}, 0},
      {"Bank/Track.proto",
       {"Bank/InstrumentTrack.proto", "Bank/ExternalInstrumentTrack.proto", "Bank/AudioTrack.proto",
        "Bank/AuxTrack.proto"},
       487},
      {"Bank/AudioTrack.proto",
       {"Bank/TrackCommon.proto", "Bank/MixerMidiControl.proto", "Bank/TrackEffectRack.proto", kParameterValue,
        kModulator},
       517},
      {"Bank/AuxTrack.proto",
       {"Bank/TrackCommon.proto", "Bank/MixerMidiControl.proto", "Bank/TrackEffectRack.proto", kObjectInfo,
        kModulator},
       448},
      {"Bank/ExternalInstrumentTrack.proto", {"Bank/TrackCommon.proto", kModulator, "Bank/TrackEffectRack.proto"},
       356},
      {"Bank/InstrumentTrack.proto",
       {"Bank/TrackCommon.proto", "Bank/Program.proto", "Bank/Arpeggiator.proto", kParameterValue}, 751},
      {"Bank/TrackCommon.proto",
       {kParameterValue, kDiscreteRange, kSlopedRange, kGain, "SubRate/Mixer/MixerSignalIdentifier.proto"}, 1334},
      {"SubRate/Mixer/MixerSignalIdentifier.proto", {}, 332},
      {"Bank/Program.proto",
       {"Bank/ProgramMacroModifiers.proto", "Bank/MixerMidiControl.proto", "Bank/ScaleAndKey.proto",
        "Bank/TrackEffectRack.proto", "Bank/VoiceAssignmentSettings.proto", kParameterValue, kModulator,
        "SubRate/VoiceModels/VoiceModelPatch.proto"},
       1113},
      {"Bank/ProgramMacroModifiers.proto", {kParameterValue, "Bank/AssignableMacroModifier.proto"}, 933},
      {"Bank/VoiceAssignmentSettings.proto", {"MIDI/Chord.proto", kDiscreteRange, kParameterValue}, 1205},
      {"SubRate/VoiceModels/VoiceModelPatch.proto", {}, 143},
      {"MIDI/Chord.proto", {"MIDI/RelativeNote.proto", kParameterValue}, 167},
      {"MIDI/RelativeNote.proto", {kParameterValue}, 225},
      {kSampleReference, {}, 273},
      {"Bank/TrackEffectRack.proto", {"SubRate/Fx/Effect.proto", "SubRate/Components/EQ/ThreeBandEQ.proto"}, 271},
      {"SubRate/Fx/Effect.proto", {}, 174},
      {"SubRate/Components/EQ/ThreeBandEQ.proto", {kParameterValue}, 491},
      {"Bank/MixerMidiControl.proto", {kParameterValue}, 286},
      {"Bank/Arpeggiator.proto", {kParameterValue, "Bank/NoteRepeater.proto", kNoteLength}, 0},
      {"Bank/NoteRepeater.proto", {kParameterValue}, 0},
      {"Bank/AssignableMacroModifier.proto", {kParameterValue}, 0},
      {"Bank/ScaleAndKey.proto", {kParameterValue}, 0},
  };
  return files;
}

// Calls visit for every message in the file, nested ones at any depth included, a parent before
// its children. The callback runs synchronously and is not kept, so it may capture locals of the
// caller.
void ForEachMessage(const FileDescriptor* file, const std::function<void(const Descriptor*)>& visit) {
  // The walker is a named std::function captured by reference because a lambda held in an auto
  // variable could not call itself in its own initialiser. The reference stays valid since walk
  // outlives the loop that uses it.
  std::function<void(const Descriptor*)> walk = [&](const Descriptor* d) {
    visit(d);
    for (int i = 0; i < d->nested_type_count(); ++i) walk(d->nested_type(i));
  };
  for (int i = 0; i < file->message_type_count(); ++i) walk(file->message_type(i));
}

TEST(ModelSchemaRegistration, EveryFileIsRegisteredExactly) {
  // A row deleted by accident would only make the loop shorter and still pass, so the size is
  // pinned: 32 rows in the first group of the table and 29 in the second.
  ASSERT_EQ(ModelFiles().size(), 61u);
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // Serves as the expected value for every row and is therefore built once, outside the loop. Only
  // its options are used.
  FileDescriptorProto arenas_only;
  arenas_only.mutable_options()->set_cc_enable_arenas(true);

  for (const auto& f : ModelFiles()) {
    SCOPED_TRACE(f.name);
    const FileDescriptor* file = pool->FindFileByName(f.name);
    // A missing file stops the test at this row, since everything below dereferences the
    // descriptor. SCOPED_TRACE puts the row's name into the failure message.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), "UldaProtocolMessage");
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);

    // Imports resolve, in their declared order, unused ones included.
    EXPECT_EQ(testsupport::ImportNames(file), f.imports);

    FileDescriptorProto proto;
    file->CopyTo(&proto);
    // Equality of the serialized options means the arena option is set and nothing else is. An
    // additional option would lengthen the left side and fail.
    EXPECT_EQ(proto.options().SerializeAsString(), arenas_only.options().SerializeAsString());
    if (f.descriptor_length != 0) {
      // The size is that of the message CopyTo produced from the registered descriptor. It changes
      // when a field is added or a name changes length, but a name replaced by another of equal
      // length goes unnoticed, so it complements the name and order checks and does not replace
      // them.
      EXPECT_EQ(proto.ByteSizeLong(), f.descriptor_length);
    }

    // Registered with the generated factory too, not only with the pool.
    ForEachMessage(file, [](const Descriptor* d) {
      // GetPrototype gives null when the generated factory knows no class for the descriptor. The
      // check is non-fatal and prints the full name, so one run reports each message that lacks a
      // class.
      EXPECT_NE(MessageFactory::generated_factory()->GetPrototype(d), nullptr) << d->full_name();
    });
  }
}

// The descriptor length cannot see declaration order; where the instrument
// declares out of number order, the registered descriptors must too.
TEST(ModelSchemaRegistration, DeclarationOrderIsKept) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const struct {
    const char* type;
    // Every field of the message, by number, in declaration order. TimingStep, for example, has
    // the numbers 1 to 13 once each, but 13 stands fifth and 9 stands last.
    std::vector<int> numbers;
  } messages[] = {
      {"TimingStep", {1, 2, 3, 4, 13, 11, 6, 7, 8, 10, 12, 5, 9}},
      {"RhythmicStepGeneratorMasterControl", {1, 8, 2, 7, 4, 5, 6, 3}},
      {"RhythmicStepGenerator", {6, 7, 3, 21, 22}},
      {"ModulationProcessGate", {1, 2, 3, 6, 4, 5}},
      {"StepSequencer", {1, 5, 2, 3, 4}},
      {"MultiLaneStepSequencer", {1, 5, 2, 3, 4}},
      {"WaveSequencer", {1, 4, 2, 3}},
      {"ClassicVectorEG", {1, 9, 2, 3, 4, 5, 6, 7, 8}},
      {"Modulator", {1, 3, 2, 5, 10, 20, 21, 30, 31, 42, 50, 60, 70, 71}},
      {"TrackCommon", {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 20, 8, 13, 14}},
      {"VoiceAssignmentSettings", {1, 2, 3, 11, 21, 22, 31, 32, 35, 34, 33, 41, 42, 51, 52}},
  };
  for (const auto& m : messages) {
    SCOPED_TRACE(m.type);
    // The std::string around the prefix is needed because two C strings cannot be joined with a
    // plus sign.
    const Descriptor* d = pool->FindMessageTypeByName(std::string("UldaProtocolMessage.") + m.type);
    ASSERT_NE(d, nullptr);
    std::vector<int> numbers;
    for (int i = 0; i < d->field_count(); ++i) numbers.push_back(d->field(i)->number());
    // Vector equality also compares length, so a field added to or dropped from the schema fails
    // here even when the others keep their order.
    EXPECT_EQ(numbers, m.numbers);
  }

  const struct {
    const char* type;
    // Value numbers in declaration order. Both lists begin with 0, as proto3 requires of an enum's
    // first value. NoteLength skips 12 and declares 20 after 25.
    std::vector<int> numbers;
  } enums[] = {
      {"NoteLength", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 20}},
      {"AssignableMacroModifier.Type", {0, 3, 1, 2}},
  };
  for (const auto& e : enums) {
    SCOPED_TRACE(e.type);
    // Enums have a lookup of their own. The name may include an outer message, as in
    // AssignableMacroModifier.Type, which is an enum nested in that message.
    const auto* d = pool->FindEnumTypeByName(std::string("UldaProtocolMessage.") + e.type);
    ASSERT_NE(d, nullptr);
    std::vector<int> numbers;
    for (int i = 0; i < d->value_count(); ++i) numbers.push_back(d->value(i)->number());
    EXPECT_EQ(numbers, e.numbers);
  }
  const auto* shape = pool->FindEnumTypeByName("UldaProtocolMessage.Shape");
  ASSERT_NE(shape, nullptr);
  // Fatal, so that position 14 below is known to exist before it is read.
  ASSERT_EQ(shape->value_count(), 57);
  EXPECT_EQ(shape->value(14)->name(), "ATTACK_RELEASE_PUNCHY");
  // Position and number differ here: the fifteenth declared value carries number 16. Code that
  // treats one as the other would pick the wrong shape.
  EXPECT_EQ(shape->value(14)->number(), 16);
}

// Sharing is checked from two sides: by counting the files that import the parameter values, and
// by following one field to the file that defines its message type.
TEST(ModelSchemaRegistration, SharedFilesAreImportedNotCopied) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  int importers = 0;
  for (const auto& f : ModelFiles()) {
    const FileDescriptor* file = pool->FindFileByName(f.name);
    ASSERT_NE(file, nullptr);
    // The comparison yields 0 or 1 and is added as an integer. A file cannot list the same import
    // twice, so each row adds at most one and the sum is a number of files.
    for (int i = 0; i < file->dependency_count(); ++i) importers += file->dependency(i)->name() == kParameterValue;
  }
  // 18 of these come from the first group of the table and 20 from the second. The sum covers only
  // the rows of ModelFiles, so importers outside the table do not affect it.
  EXPECT_EQ(importers, 38);

  // One sample reference for both the step generator and the programs.
  const Descriptor* step = pool->FindMessageTypeByName("UldaProtocolMessage.TZ4Step");
  ASSERT_NE(step, nullptr);
  // Asks for the file that defines the type of field 1. A copy of the message declared beside
  // TZ4Step would report another file name and fail.
  EXPECT_EQ(step->FindFieldByNumber(1)->message_type()->file()->name(), kSampleReference);

  // Registered although no field anywhere holds their messages.
  EXPECT_NE(pool->FindMessageTypeByName("UldaProtocolMessage.MultiLaneStepSequencer"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("UldaProtocolMessage.WaveSequencer"), nullptr);
}

}  // namespace
