// Byte-exact encodings of the sound model: numbers, types and presence as the
// instrument writes them, oneof replacement and UTF-8 checks of names.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bank/Arpeggiator.pb.h"
#include "Bank/AudioInputChannel.pb.h"
#include "Bank/InstrumentTrack.pb.h"
#include "Bank/MixerMidiControl.pb.h"
#include "Bank/PCM/SampleReference.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/ProgramMacroModifiers.pb.h"
#include "Bank/ScaleAndKey.pb.h"
#include "Bank/Track.pb.h"
#include "Bank/TrackCommon.pb.h"
#include "Bank/TrackEffectRack.pb.h"
#include "Bank/VoiceAssignmentSettings.pb.h"
#include "Database/SoundList.pb.h"
#include "Parameter/DiscreteRange.pb.h"
#include "Parameter/ParameterValue.pb.h"
#include "Parameter/SlopedDiscreteRange.pb.h"
#include "SubRate/Components/EQ/ThreeBandEQ.pb.h"
#include "SubRate/Components/Modulator/EG/ADSR.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.pb.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/WaveSequencer/WaveSequencer.pb.h"
#include "SubRate/Fx/Effect.pb.h"
#include "SubRate/Mixer/MixerSignalIdentifier.pb.h"
#include "SubRate/Modulation/ModulationSource.pb.h"
#include "support/hex.h"

// Some fields of the instrument's schema are marked deprecated; the wire
// cases set them all the same.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using google::protobuf::Message;
using testsupport::Hex;
using testsupport::ToHex;
namespace U = UldaProtocolMessage;

using Build = std::function<std::unique_ptr<Message>()>;

// Wraps a fill function into a Build that creates a new M on each call, fills it and hands
// ownership to the caller as a Message. M has to be named at the call, as in
// Make<U::IntParameter>, because it cannot be deduced from a lambda.
template <typename M>
Build Make(std::function<void(M&)> fill) {
  // fill is captured by copy, since the parameter is gone by the time the returned Build runs.
  // Capturing it by reference would leave a dangling reference.
  return [fill] {
    auto m = std::make_unique<M>();
    fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

// The same without a fill step: a message with nothing set. It serves the case of plain defaults
// and supplies the empty targets for the parse tests below.
template <typename M>
Build Empty() {
  return [] { return std::unique_ptr<Message>(std::make_unique<M>()); };
}

// One message and its exact encoding. Nothing is constructed until build is called, so the table
// itself holds only recipes.
struct WireCase {
  const char* name;
  Build build;
  // A borrowed pointer to hex text. It must outlive the table, which holds for literals but needs
  // care for text that is put together at run time.
  const char* hex;
};

// A negative int32 is sign-extended to 64 bits before it is written as a varint. Nine bytes carry
// 63 of the one bits, seven in each, and the tenth carries the last, hence nine FF and a final 01.
const char* kMinusOne = "FF FF FF FF FF FF FF FF FF 01";

// Expected bytes are written out by hand rather than derived from the schema. A tag is the field
// number times 8 plus the wire type, 0 for a varint, 2 for anything with a length and 5 for four
// fixed bytes, so 08 is field 1 as a varint and 12 is field 2 with a length.
std::vector<WireCase> Cases() {
  // This one may be an ordinary local, because it is only copied into the two strings below and no
  // row points into it.
  const std::string minus_one = kMinusOne;
  // Static because rows keep its c_str() pointer after the function has returned. With an ordinary
  // local, those pointers would dangle. Tag 10 is field 2 as a varint.
  static const std::string int32_minus_one = "10 " + minus_one;
  // Static for the same reason. Tag 08 is field 1, and the ten bytes after it show a plain int32,
  // where zigzag would need the single byte 01.
  static const std::string source_minus_one = "08 " + minus_one;
  return {
      // Parameter values: zigzag integers, presence of the modulation list.
      {"IntParameter defaults", Empty<U::IntParameter>(), ""},
      {"IntParameter -1 is zigzag", Make<U::IntParameter>([](U::IntParameter& m) { m.set_value(-1); }), "08 01"},
      {"IntParameter 64", Make<U::IntParameter>([](U::IntParameter& m) { m.set_value(64); }), "08 80 01"},
      {"IntParameter toggle",
       Make<U::IntParameter>([](U::IntParameter& m) {
         // Zigzag doubles a non-negative number, so 5 is written as 10, byte 0A. The mode follows
         // as field 3, tag 18.
         m.set_value(5);
         m.set_switch_modulation_mode(U::SWITCH_MODULATION_MODE_TOGGLE);
       }),
       "08 0A 18 01"},
      {"IntParameter modulated by velocity",
       Make<U::IntParameter>([](U::IntParameter& m) {
         m.set_value(10);
         // Lengths nest from the inside out: the source is 08 8B 02, three bytes; the modulation
         // around it takes five and the list seven. 8B 02 decodes to 11 + 2 * 128 = 267, the
         // number of VELOCITY.
         m.mutable_modulation_list()->add_modulation()->mutable_source()->set_type(U::ModulationSource::VELOCITY);
       }),
       "08 14 12 07 0A 05 0A 03 08 8B 02"},
      {"IntParameter empty list is present",
       Make<U::IntParameter>([](U::IntParameter& m) { m.mutable_modulation_list(); }), "12 00"},
      {"BoolParameter true", Make<U::BoolParameter>([](U::BoolParameter& m) { m.set_value(true); }), "08 01"},
      {"FloatParameter 1.0", Make<U::FloatParameter>([](U::FloatParameter& m) { m.set_value(1.0f); }),
       "0D 00 00 80 3F"},
      {"ModulationSource last voice model",
       Make<U::ModulationSource>([](U::ModulationSource& m) { m.set_type(U::ModulationSource::VOICE_MODEL_LAST); }),
       "08 CF 86 03"},
      {"ModulationSource -1 is plain int32",
       Make<U::ModulationSource>([](U::ModulationSource& m) { m.set_type(-1); }), source_minus_one.c_str()},

      // Ranges.
      {"DiscreteRange 36 to 96",
       Make<U::DiscreteRange>([](U::DiscreteRange& m) {
         // 36 doubles to 72, byte 48. 96 doubles to 192, which no longer fits in seven bits and
         // becomes C0 01, so the second bound is three bytes long and the first two.
         m.mutable_min()->set_value(36);
         m.mutable_max()->set_value(96);
       }),
       "0A 02 08 48 12 03 08 C0 01"},
      {"SlopedDiscreteRange range and curve",
       Make<U::SlopedDiscreteRange>([](U::SlopedDiscreteRange& m) {
         // The two bounds take 4 and 5 bytes with their tags and lengths, which gives the range
         // its length of 09. The curve type follows as field 4, tag 22, with 1 doubled to 2.
         m.mutable_range()->mutable_min()->set_value(36);
         m.mutable_range()->mutable_max()->set_value(96);
         m.mutable_min_curve_type()->set_value(1);
       }),
       "0A 09 0A 02 08 48 12 03 08 C0 01 22 02 08 02"},
      {"SlopedDiscreteRange max slope start",
       Make<U::SlopedDiscreteRange>([](U::SlopedDiscreteRange& m) { m.mutable_max_slope_start()->set_value(-3); }),
       "3A 02 08 05"},

      // Modulators and their parts.
      {"ADSR empty trigger", Make<U::ADSR>([](U::ADSR& m) { m.mutable_trigger(); }), "42 00"},
      {"TimingStep gate", Make<U::TimingStep>([](U::TimingStep& m) { m.set_step_type(U::STEP_TYPE_GATE); }),
       "08 03"},
      {"TimingStep numbers, not declaration order",
       Make<U::TimingStep>([](U::TimingStep& m) {
         // Tags 2A, 4A and 6A are fields 5, 9 and 13. The schema declares 13 ahead of the other
         // two, yet the encoder goes by number, so neither declaration order nor the order of
         // these calls shows in the bytes.
         m.mutable_crossfade_time_duration_seconds();
         m.mutable_step_time_duration();
         m.mutable_crossfade_time_duration();
       }),
       "2A 00 4A 00 6A 00"},
      {"StepSeqStep value mode",
       Make<U::StepSeqStep>([](U::StepSeqStep& m) {
         // The mode is field 4, a varint with value 1. The transition type was only touched
         // through its mutable accessor, which is enough to make it present and write 32 00.
         m.set_value_mode(U::StepSeqStep::VALUE_MODE_RANDOM);
         m.mutable_step_transition_type();
       }),
       "20 01 32 00"},
      {"TZ4Step sample and fixed pitch",
       Make<U::TZ4Step>([](U::TZ4Step& m) {
         // FIXED_PITCH_ON is written as 2 in field 10, tag 50. The sample reference stays empty
         // but present, hence 0A 00.
         m.mutable_multisample();
         m.set_fixed_pitch_select(U::FIXED_PITCH_ON);
       }),
       "0A 00 50 02"},
      {"RhythmicStepGenerator empty use_master",
       Make<U::RhythmicStepGenerator>([](U::RhythmicStepGenerator& m) { m.mutable_use_master(); }), "32 00"},
      {"RhythmicStepGenerator lanes",
       Make<U::RhythmicStepGenerator>([](U::RhythmicStepGenerator& m) {
         // Adding a lane without filling it still writes an element of length zero. Field 3 has a
         // one-byte tag, while 21 and 22 give 170 and 178, which need two bytes: AA 01 and B2 01.
         m.add_value_lanes();
         m.mutable_timing_lane();
         m.mutable_trigger();
       }),
       "1A 00 AA 01 00 B2 01 00"},
      {"Lane pq5", Make<U::RhythmicStepGeneratorLane>([](U::RhythmicStepGeneratorLane& m) { m.mutable_pq5(); }),
       "92 03 00"},
      {"Lane fixed_mod_step_seq",
       Make<U::RhythmicStepGeneratorLane>([](U::RhythmicStepGeneratorLane& m) { m.mutable_fixed_mod_step_seq(); }),
       "FA 03 00"},
      {"Master control in number order",
       Make<U::RhythmicStepGeneratorMasterControl>([](U::RhythmicStepGeneratorMasterControl& m) {
         // The calls run in the reverse of number order, 8, 3, 1, and the bytes come out as 1, 3,
         // 8. The uuid here is a single byte of value 1, not a digit character.
         m.set_copied_from_uuid("\x01");
         m.mutable_master_duration_ms();
         m.set_name("A");
       }),
       "0A 01 41 1A 00 42 01 01"},
      {"ModulationProcess off", Make<U::ModulationProcess>([](U::ModulationProcess& m) { m.mutable_off(); }),
       "12 00"},
      {"ModulationProcessQuantize -1",
       Make<U::ModulationProcessQuantize>([](U::ModulationProcessQuantize& m) { m.set_steps(-1); }),
       int32_minus_one.c_str()},
      {"ModulationProcessGate mode written last",
       Make<U::ModulationProcessGate>([](U::ModulationProcessGate& m) {
         // The mode is field 6 and is declared before fields 4 and 5, but 2A, field 5, is still
         // written ahead of 30.
         m.set_control_source_mode(U::ModulationProcessGate::PROCESS_INPUT);
         m.mutable_above_threshold();
       }),
       "2A 00 30 01"},
      {"StepSequencer name", Make<U::StepSequencer>([](U::StepSequencer& m) { m.set_name("A"); }), "0A 01 41"},
      {"StepSequencer empty generator",
       Make<U::StepSequencer>([](U::StepSequencer& m) { m.mutable_rhythmic_step_generator(); }), "22 00"},
      {"WaveSequencer uuid last",
       Make<U::WaveSequencer>([](U::WaveSequencer& m) {
         // The value goes through Hex because it begins with a zero byte, and a C string literal
         // would end there and set an empty field. Tag 22 is field 4 and 10 is the length, 16.
         m.set_copied_from_uuid(Hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
         m.set_name("A");
       }),
       "0A 01 41 22 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {"ClassicVectorEG uuid after generator",
       Make<U::ClassicVectorEG>([](U::ClassicVectorEG& m) {
         // The uuid is field 9, declared second in the schema. It is nevertheless written after
         // the generator, which is field 8.
         m.set_copied_from_uuid("\x01");
         m.mutable_rhythmic_step_generator();
       }),
       "42 00 4A 01 01"},
      {"Modulator id is uint32",
       Make<U::Modulator>([](U::Modulator& m) { m.set_id(4294967295u); }), "10 FF FF FF FF 0F"},
      {"Modulator common fields and classic vector envelope",
       Make<U::Modulator>([](U::Modulator& m) {
         // Field 71 gives the tag 71 * 8 + 2 = 570, written BA 04. The row after this one has B2
         // 04, field 70, so the two envelope members differ only by their number.
         m.mutable_classic_vector_eg();
         m.set_deprecated(true);
         m.mutable_enable();
         m.set_name("A");
       }),
       "0A 01 41 1A 00 28 01 BA 04 00"},
      {"Modulator vector_eg is the step generator",
       Make<U::Modulator>([](U::Modulator& m) { m.mutable_vector_eg(); }), "B2 04 00"},
      {"Modulator step sequencer", Make<U::Modulator>([](U::Modulator& m) { m.mutable_step_sequencer(); }),
       "D2 02 00"},
      {"Modulator modulation processor",
       Make<U::Modulator>([](U::Modulator& m) { m.mutable_modulation_processor(); }), "E2 03 00"},

      // Performances.
      {"Performance one unnamed bus", Make<U::Performance>([](U::Performance& m) { m.add_bus(); }), "42 00"},
      {"Performance two-byte tags",
       Make<U::Performance>([](U::Performance& m) {
         // Field 15 is the last with a one-byte tag. Fields 9 and 11 give 4A and 5A, while 16, 19,
         // 20 and 30 take two bytes each, from 82 01 to F2 01.
         m.mutable_panel_state();
         m.add_assignable_macro_modifier();
         m.mutable_vector_eg();
         m.add_scale_and_key();
         m.add_audio_input_channel();
         m.mutable_tempo();
       }),
       "4A 00 5A 00 82 01 00 9A 01 00 A2 01 00 F2 01 00"},
      {"AudioInputChannel channel -1",
       Make<U::AudioInputChannel>([](U::AudioInputChannel& m) { m.set_midi_channel(-1); }),
       int32_minus_one.c_str()},

      // Tracks.
      {"Track empty aux", Make<U::Track>([](U::Track& m) { m.mutable_aux_track(); }), "6A 00"},
      {"Track empty instrument", Make<U::Track>([](U::Track& m) { m.mutable_instrument_track(); }), "52 00"},
      {"InstrumentTrack program and arpeggiator",
       Make<U::InstrumentTrack>([](U::InstrumentTrack& m) {
         m.mutable_arpeggiator();
         m.mutable_program();
       }),
       "12 00 22 00"},
      {"TrackCommon deprecated fields",
       Make<U::TrackCommon>([](U::TrackCommon& m) {
         // The flag is field 20, written A0 01 01 after field 14, although the schema declares it
         // ahead of field 8. The four messages are empty and written only because they are
         // present.
         m.set_deprecated(true);
         m.mutable_velocity_zone();
         m.mutable_key_zone_deprecated();
         m.mutable_midi_input_channel();
         m.mutable_use_global_midi_channel();
       }),
       "3A 00 42 00 4A 00 72 00 A0 01 01"},
      {"MixerSignalIdentifier undeclared type",
       Make<U::MixerSignalIdentifier>([](U::MixerSignalIdentifier& m) {
         // The setter takes the enum type, so a number outside its named values needs the cast.
         // Proto3 enums are open: the number is stored and written as it stands.
         m.set_type(static_cast<U::MixerSignalIdentifier::SignalType>(3));
       }),
       "08 03"},

      // Programs.
      {"Program voice assignment", Make<U::Program>([](U::Program& m) { m.mutable_voice_assignment_settings(); }),
       "2A 00"},
      {"Program two patches", Make<U::Program>([](U::Program& m) {
         // Each added element gets its own tag and length, even when empty, so the number of
         // patches survives the encoding.
         m.add_patch();
         m.add_patch();
       }),
       "1A 00 1A 00"},
      {"Program macro modifiers and uuid",
       Make<U::Program>([](U::Program& m) {
         m.set_copied_from_uuid("\x01");
         m.mutable_macro_modifiers();
       }),
       "3A 00 42 01 01"},
      {"VoiceAssignmentSettings unison in number order",
       Make<U::VoiceAssignmentSettings>([](U::VoiceAssignmentSettings& m) {
         // Fields 33, 34 and 35 are declared in falling order, 35 first, and are written in rising
         // order: 8A 02, 92 02, 9A 02.
         m.mutable_unison_thickness_percent();
         m.mutable_unison_stereo_spread_unsigned_percent();
         m.mutable_deprecated_field();
       }),
       "8A 02 00 92 02 00 9A 02 00"},
      {"VoiceAssignmentSettings chord and hold range",
       Make<U::VoiceAssignmentSettings>([](U::VoiceAssignmentSettings& m) {
         // CA 02 is field 41 and A2 03 is field 52, both present and empty.
         m.mutable_hold_range();
         m.mutable_chord();
       }),
       "CA 02 00 A2 03 00"},
      {"ProgramMacroModifiers assignable",
       Make<U::ProgramMacroModifiers>([](U::ProgramMacroModifiers& m) { m.add_assignable(); }), "F2 01 00"},
      {"SampleReference right channel",
       Make<U::SampleReference>([](U::SampleReference& m) {
         m.set_channel_select(U::SampleReference::CHANNEL_SELECT_RIGHT);
       }),
       "10 02"},

      // Effects, mixer control, arpeggiator, scales.
      {"TrackEffectRack two effects and eq",
       Make<U::TrackEffectRack>([](U::TrackEffectRack& m) {
         // The rack's equaliser is field 2 and is set first here, but both effects, elements of
         // field 1, are written before it.
         m.mutable_eq();
         m.add_effect();
         m.add_effect();
       }),
       "0A 00 0A 00 12 00"},
      {"ThreeBandEQ deprecated", Make<U::ThreeBandEQ>([](U::ThreeBandEQ& m) { m.set_deprecated(true); }), "38 01"},
      {"MixerMidiControl cc10", Make<U::MixerMidiControl>([](U::MixerMidiControl& m) { m.mutable_enable_cc10(); }),
       "12 00"},
      {"Arpeggiator tempo resolution",
       Make<U::Arpeggiator>([](U::Arpeggiator& m) {
         // A2 01 is field 20. The 02 after it is the length of the wrapped value, whose own two
         // bytes are 08 02.
         m.mutable_tempo_resolution()->set_value(U::TEMPO_RESOLUTION_EIGHTH);
       }),
       "A2 01 02 08 02"},
      {"DynamicArpeggiator note repeater",
       Make<U::DynamicArpeggiator>([](U::DynamicArpeggiator& m) { m.mutable_arpeggiator_note_repeat(); }),
       "5A 00"},
      {"ScaleAndKey base key", Make<U::ScaleAndKey>([](U::ScaleAndKey& m) { m.mutable_base_key(); }), "12 00"},

      // Set lists.
      {"SoundList system flag, empty slot, uuid",
       Make<U::SoundList>([](U::SoundList& m) {
         // The calls again run against number order. The flag is field 2, the empty slot field 4
         // and the uuid field 5.
         m.set_uuid("\x01");
         m.add_item();
         m.set_is_system(true);
       }),
       "10 01 22 00 2A 01 01"},
      {"SoundListBundle item with a performance",
       Make<U::SoundListBundle>([](U::SoundListBundle& m) { m.add_item()->mutable_performance(); }), "1A 02 52 00"},
  };
}

// Each case is checked in both directions: the built message must give the listed bytes, and a
// fresh message that parses those bytes must write them again.
TEST(ModelWireFormat, EncodesAndParsesExactBytes) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto msg = c.build();
    std::string bytes;
    ASSERT_TRUE(msg->SerializeToString(&bytes));
    // The expected text is decoded and printed again by the same helper as the actual bytes, so
    // both sides have one format and a mismatch can be read as hex.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));

    // The expected bytes parse back and write out unchanged.
    std::unique_ptr<Message> parsed(msg->New());
    // New gives an empty message of the same concrete type without the test naming it, and the
    // unique_ptr takes ownership. The input is the listed text rather than the bytes just
    // produced. For the case of plain defaults it is empty, which parses successfully.
    ASSERT_TRUE(parsed->ParseFromString(Hex(c.hex)));
    std::string again;
    ASSERT_TRUE(parsed->SerializeToString(&again));
    EXPECT_EQ(ToHex(again), ToHex(Hex(c.hex)));
  }
}

// One input that holds two members of the same oneof, in wire order, with the result expected
// after the parse.
struct OneofCase {
  const char* name;
  // A builder, not a shared instance: the test calls it to obtain a new empty message to parse
  // into.
  Build prototype;
  const char* input;
  const char* member;  // the member the message ends up holding
  const char* output;
};

// The member that comes last on the wire wins, whatever its number. In the first case adsr is
// field 21 and lfo is field 10, so the lower number replaces the higher one.
TEST(ModelWireFormat, LaterOneofMemberReplacesEarlier) {
  const OneofCase cases[] = {
      {"Modulator adsr then lfo", Empty<U::Modulator>(), "AA 01 00 52 00", "lfo", "52 00"},
      {"Lane pitch then volume", Empty<U::RhythmicStepGeneratorLane>(), "C2 03 00 DA 03 00", "volume", "DA 03 00"},
      {"Process gate then scale", Empty<U::ModulationProcess>(), "2A 00 3A 00", "scale", "3A 00"},
      {"Track audio then instrument", Empty<U::Track>(), "62 00 52 00", "instrument_track", "52 00"},
      {"Arpeggiator standard then repeater", Empty<U::DynamicArpeggiator>(), "52 00 5A 00",
       "arpeggiator_note_repeat", "5A 00"},
      {"Bundle performance then program", Empty<U::SoundListBundle_Item>(), "52 00 5A 00", "program", "5A 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = c.prototype();
    ASSERT_TRUE(msg->ParseFromString(Hex(c.input)));
    // Takes the first oneof the message declares, so a message added to the table must have the
    // tested members in that one.
    const auto* oneof = msg->GetDescriptor()->oneof_decl(0);
    ASSERT_NE(oneof, nullptr);
    // The result is null when no member is set, which the assertion below rules out before the
    // name is read.
    const auto* held = msg->GetReflection()->GetOneofFieldDescriptor(*msg, oneof);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->name(), c.member);
    std::string out;
    ASSERT_TRUE(msg->SerializeToString(&out));
    // The replaced member must leave no bytes behind, so the output is just the second half of the
    // input.
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.output)));
  }

  // The same member twice merges: one envelope with the stages of both.
  U::Modulator twice;
  // Tag A2 01 is field 20, and each envelope holds 12 00, one empty stage. Repeated elements of
  // merged messages are appended, so one stage from each gives two.
  ASSERT_TRUE(twice.ParseFromString(Hex("A2 01 02 12 00 A2 01 02 12 00")));
  ASSERT_EQ(twice.modulator_type_case(), U::Modulator::kEg);
  EXPECT_EQ(twice.eg().stage_size(), 2);
}

// C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, which would lie between
// 80 and BF. Proto3 checks string fields while parsing, so the whole parse fails, even when the
// string sits in a nested message.
TEST(ModelWireFormat, InvalidUtf8InANameFailsTheParse) {
  const struct {
    const char* name;
    Build prototype;
    const char* hex;
  } rejected[] = {
      {"StringParameter", Empty<U::StringParameter>(), "0A 02 C3 28"},
      {"Modulator name", Empty<U::Modulator>(), "0A 02 C3 28"},
      {"timing lane name inside a modulator", Empty<U::Modulator>(), "B2 04 07 AA 01 04 3A 02 C3 28"},
      {"Performance name", Empty<U::Performance>(), "0A 02 C3 28"},
      {"Program name", Empty<U::Program>(), "0A 02 C3 28"},
      {"Effect name", Empty<U::Effect>(), "0A 02 C3 28"},
      {"SoundList note", Empty<U::SoundList>(), "1A 02 C3 28"},
  };
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.name);
    // A new message is built for every case, so nothing carries over from one failed parse to the
    // next.
    EXPECT_FALSE(c.prototype()->ParseFromString(Hex(c.hex)));
  }

  // The same bytes in a bytes field are carried unchecked.
  U::SoundList list;
  // Tag 32 is field 6, declared as bytes, so the pair that fails as a string is accepted here.
  ASSERT_TRUE(list.ParseFromString(Hex("32 02 C3 28")));
  EXPECT_EQ(list.copied_from_uuid(), Hex("C3 28"));
  U::Modulator modulator;
  // This differs from the rejected timing lane input in a single byte: tag 42, field 8, stands
  // where 3A, field 7, stood. The lengths are the same, 4 for the lane and 7 for the generator
  // around it.
  ASSERT_TRUE(modulator.ParseFromString(Hex("B2 04 07 AA 01 04 42 02 C3 28")));
  EXPECT_EQ(modulator.vector_eg().timing_lane().copied_from_uuid(), Hex("C3 28"));
}

}  // namespace
