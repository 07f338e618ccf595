/*
 * Builds the rows that fill the sound database: a fixed factory set, and any number of generated
 * rows. Small Make functions put together protobuf messages; the Builder serializes each into a
 * row, adds its metadata and numbers it, and FactoryRows returns the collected rows. Order matters
 * there, because performances copy programs made before them and set lists name performances by
 * the UUIDs their rows were given. GeneratedRows goes without the Builder, sharing a few bodies
 * serialized beforehand and working out the rest from the row's index. Nothing depends on the
 * clock or on chance, so repeated calls give equal content.
 */
#include "emulator/SoundDatabase/FactoryContent.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>

#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/ScaleAndKey.pb.h"
#include "Database/SoundList.pb.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/WaveSequencer/WaveSequencer.pb.h"
#include "SubRate/Fx/Effect.pb.h"
#include "emulator/SoundDatabase/SoundDatabase.h"

namespace emulator {

// Fixed rather than derived from a name: the initial performance's row carries it, and MakeSetList
// writes it into unused slots, so both must go on using this one constant.
const char kInitPerformanceUuidText[] = "326e443a-36fb-11e9-b01c-0023dfdf0b87";
// The leading space puts this name ahead of those starting with a letter in a plain byte
// comparison.
const char kInitPerformanceName[] = " Init Performance";
const char kProductNameCode[] = "q47200";
const char kFactoryCollectionName[] = "Ulda Factory";
const char kExpansionCollectionName[] = "Qen Expansion";
const char kGeneratedCollectionName[] = "Generated Library";

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;

namespace {

// Factory UUIDs are name-based, so they are the same on every instrument.
const Poco::UUID& FactoryNamespace() {
  // Changing this value changes every name-based UUID below, so references kept from earlier
  // content would no longer match. As a function-local static it is built on first use and doesn't
  // depend on initialization order between source files.
  static const Poco::UUID ns("9d1c53a2-4b0e-4f7a-8c65-1e2f3a4b5c6d");
  return ns;
}

// The result is the binary form of the UUID, not its text. Equal keys give equal UUIDs, so callers
// must keep keys distinct, which they do by putting a type number or "scale/" before the name.
std::string NameUuid(const std::string& key) {
  std::string bytes;
  Oskavel::UuidToBytes(Poco::UUIDGenerator::defaultGenerator().createFromName(FactoryNamespace(), key), &bytes);
  return bytes;
}

// 2019-03-01 00:00 UTC, the factory content's creation time.
constexpr std::uint64_t kFactoryTime = 1551398400;

// Parameters are messages of their own, so assigning Int(0) or Float(0.0f) still marks the field
// as present, unlike leaving it unset.
pm::IntParameter Int(int v) {
  pm::IntParameter p;
  p.set_value(v);
  return p;
}
pm::FloatParameter Float(float v) {
  pm::FloatParameter p;
  p.set_value(v);
  return p;
}
pm::BoolParameter Bool(bool v) {
  pm::BoolParameter p;
  p.set_value(v);
  return p;
}

// The row metadata that isn't part of the payload. The defaults suit a factory row, so most
// callers set little more than name and category; a row belonging to nobody must clear author and
// collection itself.
struct Meta {
  std::string name;
  std::string category;
  std::string author = "Ulda";
  std::string collection = kFactoryCollectionName;
  std::string note;
  bool write_protected = false;
  std::string lane_kind;  // additional_type of a value lane
};

// Collects rows in the order they are added. That order decides each row's index in its collection
// and its timestamps, so inserting a definition in the middle shifts both for later rows, while
// their name-based UUIDs stay the same.
class Builder {
 public:
  std::vector<std::shared_ptr<SoundRow>> rows;

  // The returned pointer shares the row held in rows, so a caller can still complete its info
  // after adding it, as the set lists do.
  std::shared_ptr<SoundRow> Add(DataType type, const google::protobuf::Message& payload, const Meta& meta,
                                const std::string& uuid) {
    auto row = std::make_shared<SoundRow>();
    row->data_type = type;
    // The kind is dereferenced at once, so type must be one that KindOfDataType knows.
    row->payload_version = KindOfDataType(type)->current_version;
    payload.SerializeToString(&row->payload);
    auto& info = row->info;
    info.set_uuid(uuid);
    info.set_name(meta.name);
    // An empty category adds no entry at all, rather than an entry holding an empty string.
    if (!meta.category.empty()) info.add_instrument_main_category(meta.category);
    info.set_author(meta.author);
    info.set_collection_name(meta.collection);
    // A collection seen for the first time starts at 0. The eight programs take 0 to 7 in the
    // factory collection, the initial performance 8 and "Arctic Bloom" 9, while "Iron Pulse"
    // starts the expansion collection at 0.
    info.set_index_in_collection(index_in_collection_[meta.collection]++);
    // The row isn't in the list yet, so the first gets kFactoryTime itself and each later one 60
    // seconds more. "Arctic Bloom", the tenth row, gets 1551398400 + 9 * 60 = 1551398940. The
    // distinct times give sorting by date a definite order.
    info.set_created_unix_time(kFactoryTime + rows.size() * 60);
    info.set_last_modified_unix_time(kFactoryTime + rows.size() * 60);
    info.set_note(meta.note);
    info.set_write_protected(meta.write_protected);
    if (!meta.lane_kind.empty()) info.add_additional_type(meta.lane_kind);
    rows.push_back(row);
    return row;
  }

  // The type number in the key lets rows of different types share a name. Two rows of the same
  // type and name would get the same UUID, and renaming a row gives it a new one.
  std::shared_ptr<SoundRow> Add(DataType type, const google::protobuf::Message& payload, const Meta& meta) {
    return Add(type, payload, meta, NameUuid(std::to_string(type) + "/" + meta.name));
  }

 private:
  std::map<std::string, std::uint32_t> index_in_collection_;
};

pm::Program MakeProgram(const std::string& name, int transpose, float volume) {
  pm::Program program;
  program.set_name(name);
  *program.mutable_transpose_semitones() = Int(transpose);
  *program.mutable_volume_db() = Float(volume);
  *program.mutable_random_pitch_range() = Float(0.0f);
  return program;
}

// Each program is copied into a track of its own, so later changes to a program row don't reach
// the performance. An empty list gives a performance without tracks, which GeneratedRows uses to
// keep its body small.
pm::Performance MakePerformance(const std::string& name, float tempo, const std::vector<pm::Program>& programs) {
  pm::Performance performance;
  performance.set_name(name);
  *performance.mutable_tempo() = Float(tempo);
  *performance.mutable_octave_shift() = Int(0);
  *performance.mutable_transpose() = Int(0);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    auto* track = performance.add_track();
    // Letters follow the position: two programs give "Layer A" and "Layer B".
    track->set_name("Layer " + std::string(1, static_cast<char>('A' + i)));
    *track->mutable_instrument_track()->mutable_program() = programs[i];
  }
  return performance;
}

// Steps count from 1 here, so 16 steps play from 1 to 16 and the loop covers the same range. Lanes
// must be given as many steps as this announces; the lane functions pass the same count to both.
pm::SequenceControlParams Sequence(int steps) {
  pm::SequenceControlParams control;
  *control.mutable_number_of_steps() = Int(steps);
  *control.mutable_start_step() = Int(1);
  *control.mutable_end_step() = Int(steps);
  *control.mutable_loop_start_step() = Int(1);
  *control.mutable_loop_end_step() = Int(steps);
  return control;
}

pm::TimingLane MakeTimingLane(const std::string& name, int steps, float swing) {
  pm::TimingLane lane;
  lane.set_name(name);
  *lane.mutable_sequence_control() = Sequence(steps);
  // One entry for each step announced in the sequence control; the entries are all alike, so only
  // the swing and the step count tell timing lanes apart.
  for (int i = 0; i < steps; ++i) {
    auto* step = lane.add_steps();
    *step->mutable_step_tempo_duration() = Int(16);
    *step->mutable_pulse_width_unsigned_percent() = Float(50.0f);
    *step->mutable_probability_unsigned_percent() = Float(100.0f);
  }
  *lane.mutable_swing_signed_percent() = Float(swing);
  return lane;
}

pm::RhythmicStepGeneratorMasterControl MakeMasterControl(const std::string& name, int steps, int multiplier) {
  pm::RhythmicStepGeneratorMasterControl master;
  master.set_name(name);
  *master.mutable_master_mode() = Int(1);
  *master.mutable_master_duration_multiplier() = Int(multiplier);
  *master.mutable_master_sequence_control() = Sequence(steps);
  return master;
}

// A value lane of one kind, named after its additional type.
pm::RhythmicStepGeneratorLane MakeValueLane(const std::string& name, const std::string& kind, int steps) {
  pm::RhythmicStepGeneratorLane lane;
  lane.set_name(name);
  *lane.mutable_sequence_control() = Sequence(steps);
  // The kind picks which group of steps is filled, and must match one of these strings exactly.
  for (int i = 0; i < steps; ++i) {
    // Runs from 0 up to, but never reaching, 1: with 8 steps the last phase is 0.875. Ramps built
    // on it therefore stop one step short of their end value.
    const float phase = static_cast<float>(i) / static_cast<float>(steps);
    if (kind == "Sample Lane") {
      // Climbs a semitone a step and starts again after 12, so in a 16-step lane the thirteenth
      // step is back at 0.
      auto* step = lane.mutable_tz4()->add_steps();
      *step->mutable_octave() = Int(0);
      *step->mutable_transpose_semitones() = Int(i % 12);
    } else if (kind == "Pitch Lane") {
      // Rising by 7 and wrapping at 24 gives 0, 7, 14, 21, 4, 11, 18, 1 over eight steps, which
      // spreads the values instead of repeating one.
      auto* step = lane.mutable_pitch()->add_steps();
      *step->mutable_transpose() = Int((i * 7) % 24);
      *step->mutable_tune_cents() = Float(0.0f);
    } else if (kind == "Gate Lane") {
      // Alternates 75 and 25 percent, starting with 75.
      auto* step = lane.mutable_pulse_width()->add_steps();
      *step->mutable_value_unsigned_percent() = Float(i % 2 ? 25.0f : 75.0f);
    } else if (kind == "Shape Lane") {
      auto* step = lane.mutable_shape()->add_steps();
      *step->mutable_shape() = Int(i % 4);
      *step->mutable_level() = Float(100.0f * phase);
    } else if (kind == "Step Seq Lane") {
      // Maps the phase to a signed range starting at -100; with 8 steps the last value is 200 *
      // 0.875 - 100 = 75.
      auto* step = lane.mutable_step_seq()->add_steps();
      *step->mutable_value_signed_percent() = Float(200.0f * phase - 100.0f);
    } else {  // "Volume Lane"
      // Any kind not matched above ends up here too. The level falls from 0 dB, reaching -21 dB at
      // the last of 8 steps.
      auto* step = lane.mutable_volume()->add_steps();
      *step->mutable_volume_db() = Float(-24.0f * phase);
    }
  }
  return lane;
}

pm::WaveSequencer MakeWaveSequence(const std::string& name, int steps) {
  pm::WaveSequencer sequence;
  sequence.set_name(name);
  *sequence.mutable_sync_all_notes() = Bool(true);
  auto* generator = sequence.mutable_rhythmic_step_generator();
  *generator->mutable_use_master() = Bool(true);
  *generator->mutable_master_control() = MakeMasterControl(name + " Master", steps, 4);
  *generator->mutable_timing_lane() = MakeTimingLane(name + " Timing", steps, 0.0f);
  // One lane of each kind, all with the step count of the master and timing lanes. The kind serves
  // both as the end of the lane's name and as the selector of its contents.
  for (const char* kind : {"Sample Lane", "Pitch Lane", "Gate Lane", "Shape Lane", "Step Seq Lane", "Volume Lane"}) {
    *generator->add_value_lanes() = MakeValueLane(name + " " + kind, kind, steps);
  }
  return sequence;
}

pm::Effect MakeEffect(const std::string& name, int type_index) {
  pm::Effect effect;
  effect.set_name(name);
  // Sixteen zero bytes, the size of a binary UUID, with only the bytes set below differing from
  // zero.
  std::string type(16, '\0');
  const char ulda[] = "Ulda";
  // Copies four characters and leaves out the terminating zero.
  std::copy(ulda, ulda + 4, type.begin());
  type[9] = 8;  // content type: effect
  // The one byte that tells effect types apart, so type_index has to fit in a byte and be
  // different for each effect.
  type[12] = static_cast<char>(type_index);
  effect.set_type_uuid(type);
  // Filler data: 24 bytes all equal to the index. The count-and-character constructor keeps zero
  // bytes, so index 0 still gives 24 bytes rather than an empty string.
  effect.set_data(std::string(24, static_cast<char>(type_index)));
  return effect;
}

// FactoryRows passes the UUID of the row that will hold the scale, so payload and row agree;
// GeneratedRows shares one body among many rows and passes an empty string.
pm::ScaleAndKey MakeScale(const std::string& uuid, int base_key) {
  pm::ScaleAndKey scale;
  scale.set_scale_uuid(uuid);
  *scale.mutable_base_key() = Int(base_key);
  return scale;
}

// 64 slots: the given performances first, the initial performance after them.
pm::SoundList MakeSetList(const std::string& name, const std::vector<std::string>& performance_uuids) {
  pm::SoundList list;
  list.set_name(name);
  const std::string init = UuidBytesOf(kInitPerformanceUuidText);
  for (int slot = 0; slot < 64; ++slot) {
    // With three performances, slots 0 to 2 hold them and slots 3 to 63 the initial one.
    // Performances beyond the 64th are left out. The size is cast to int to compare with the
    // signed slot.
    list.add_item()->set_uuid(slot < static_cast<int>(performance_uuids.size()) ? performance_uuids[slot] : init);
  }
  return list;
}

// Fills in the info that only set lists have; the payload is untouched, so this can run after the
// row was added. The initial performance in the unused slots isn't listed as a reference.
void DescribeSetList(SoundRow* row, const std::vector<std::string>& performance_uuids) {
  row->info.set_product(kProductNameCode);
  for (const auto& uuid : performance_uuids) {
    bool seen = false;
    // Keeps each UUID once, in order of first appearance. The linear scan is enough for lists this
    // short.
    for (const auto& known : row->info.reference_uuid()) seen = seen || known == uuid;
    if (!seen) row->info.add_reference_uuid(uuid);
  }
}

}  // namespace

// Turns UUID text into the binary form stored in rows. Poco throws a SyntaxException on malformed
// text, so the literals passed here must be well formed.
std::string UuidBytesOf(const std::string& text) {
  std::string bytes;
  Oskavel::UuidToBytes(Poco::UUID(text), &bytes);
  return bytes;
}

// Rows refer to a collection by its name, so these entries use the same constants as the row
// metadata. The generated collection has no entry here.
std::vector<Collection> FactoryCollections() {
  // "Ulda" + vendor byte: 0 the maker, 1 its second brand.
  return {
      Collection{UuidBytesOf("556c6461-0000-0000-0010-000000000001"), kFactoryCollectionName, true, true},
      Collection{UuidBytesOf("556c6461-0100-0000-0010-000000000002"), kExpansionCollectionName, false, true},
  };
}

// Gives 44 rows from a fresh Builder, so each call starts counting indexes and times again and
// returns new row objects with equal content.
std::vector<std::shared_ptr<SoundRow>> FactoryRows() {
  Builder b;

  // Programs first: performances carry copies of them in their tracks.
  struct ProgramDefinition {
    const char* name;
    const char* category;
    int transpose;
    bool protected_row;
  };
  const ProgramDefinition program_definitions[] = {
      {"Analog Bass", "Bass", -12, false},     {"Bell Tree", "Bell", 12, true},
      {"Choir Aahs", "Vocal", 0, false},       {"Digital Strings", "Strings", 0, false},
      {"Electric Piano", "Keyboard", 0, false}, {"Formant Lead", "Lead", 0, false},
      {"Granular Pad", "Pad", 0, false},       {"Hollow Flute", "Woodwind", 12, false},
  };
  // Kept as messages besides being stored as rows, because the performances below embed them.
  std::vector<pm::Program> programs;
  for (const auto& definition : program_definitions) {
    programs.push_back(MakeProgram(definition.name, definition.transpose, -6.0f));
    Meta meta;
    meta.name = definition.name;
    meta.category = definition.category;
    meta.write_protected = definition.protected_row;
    b.Add(sdb::DATA_TYPE_PROGRAM, programs.back(), meta);
  }

  // Performances: the initial one first.
  {
    Meta meta;
    meta.name = kInitPerformanceName;
    meta.category = "Init";
    meta.note = "The performance of every empty set-list slot";
    meta.write_protected = true;
    // Uses the fixed UUID instead of a name-based one, so that the empty slots of set lists find
    // this row.
    b.Add(sdb::DATA_TYPE_PERFORMANCE, MakePerformance(kInitPerformanceName, 120.0f, {MakeProgram("Init Program", 0, 0.0f)}),
          meta, UuidBytesOf(kInitPerformanceUuidText));
  }
  struct PerformanceDefinition {
    const char* name;
    const char* category;
    const char* author;
    const char* collection;
    bool protected_row;
    const char* note;
  };
  const PerformanceDefinition performance_definitions[] = {
      {"Arctic Bloom", "Pad", "Ulda", kFactoryCollectionName, true, "Slow evolving pad"},
      {"Brass Horizon", "Brass", "Ulda", kFactoryCollectionName, false, ""},
      {"Crystal Keys", "Keyboard", "Ulda", kFactoryCollectionName, true, "Bright layered keys"},
      {"deep Current", "Bass", "Ulda", kFactoryCollectionName, false, "Sub bass with motion"},
      {"Echo Chamber", "Synth", "Ulda", kFactoryCollectionName, false, ""},
      {"Falling Stars", "Bell", "Ulda", kFactoryCollectionName, false, "Sparkling bells"},
      {"Glass Organ", "Organ", "Ulda", kFactoryCollectionName, false, ""},
      {"Hyper Lead", "Lead", "Ulda", kFactoryCollectionName, false, "Mod wheel opens the filter"},
      {"Iron Pulse", "Sequence", "Qen Sound Team", kExpansionCollectionName, false, ""},
      {"Juno Drift", "Pad", "Qen Sound Team", kExpansionCollectionName, false, "Chorus pad"},
      {"Kinetic Arp", "Arp", "Qen Sound Team", kExpansionCollectionName, false, ""},
      {"Lunar Choir", "Vocal", "Ulda", kFactoryCollectionName, false, "Airy voices"},
  };
  // In definition order. The live set below picks its performances by position, so reordering the
  // definitions changes what it holds.
  std::vector<std::string> performance_uuids;
  int index = 0;
  for (const auto& definition : performance_definitions) {
    Meta meta;
    meta.name = definition.name;
    meta.category = definition.category;
    meta.author = definition.author;
    meta.collection = definition.collection;
    meta.write_protected = definition.protected_row;
    meta.note = definition.note;
    // Layers two programs three places apart, wrapping at the end of the eight: "Glass Organ",
    // index 6, gets program 6, "Granular Pad", and program 9 % 8 = 1, "Bell Tree". The two always
    // differ.
    const auto& first = programs[index % programs.size()];
    const auto& second = programs[(index + 3) % programs.size()];
    performance_uuids.push_back(
        b.Add(sdb::DATA_TYPE_PERFORMANCE, MakePerformance(definition.name, 90.0f + 5.0f * index, {first, second}), meta)
            ->Uuid());
    // Also sets the tempo above, which rises by 5 from 90 for the first performance to 145 for the
    // twelfth.
    ++index;
  }

  // Wave sequences and their lanes.
  const struct {
    const char* name;
    int steps;
    bool protected_row;
  } sequence_definitions[] = {{"Rhythm Motion", 16, true},
                       {"Evolving Texture", 8, false},
                       {"Step Sequence Drums", 16, false},
                       {"Vowel Morph", 4, false}};
  for (const auto& definition : sequence_definitions) {
    Meta meta;
    meta.name = definition.name;
    meta.category = "Wave Sequence";
    meta.write_protected = definition.protected_row;
    b.Add(sdb::DATA_TYPE_WAVE_SEQUENCER, MakeWaveSequence(definition.name, definition.steps), meta);
  }
  // Spelling out the pair type in the first element fixes the type of the whole list, which lets
  // the second be written with braces alone.
  for (const auto& [name, steps] : {std::pair<const char*, int>{"Master 4 Bars", 16}, {"Master Free Run", 8}}) {
    Meta meta;
    meta.name = name;
    meta.category = "Master";
    b.Add(sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, MakeMasterControl(name, steps, 4), meta);
  }
  for (const auto& [name, swing] : {std::pair<const char*, float>{"Timing Straight 16ths", 0.0f}, {"Timing Swing", 33.0f}}) {
    Meta meta;
    meta.name = name;
    meta.category = "Timing";
    b.Add(sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, MakeTimingLane(name, 16, swing), meta);
  }
  const struct {
    const char* name;
    const char* kind;
    bool protected_row;
  } lane_definitions[] = {{"Sample Lane Basic", "Sample Lane", false},   {"Pitch Lane Arp Up", "Pitch Lane", true},
                   {"Gate Lane Staccato", "Gate Lane", false},    {"Shape Lane Ramp", "Shape Lane", false},
                   {"Step Seq Lane Random", "Step Seq Lane", false}, {"Volume Lane Fade", "Volume Lane", false},
                   {"Pitch Lane Octaves", "Pitch Lane", false}};
  for (const auto& definition : lane_definitions) {
    Meta meta;
    meta.name = definition.name;
    meta.category = definition.kind;
    // The same kind chooses the steps in MakeValueLane below, so the row's additional type agrees
    // with its payload.
    meta.lane_kind = definition.kind;
    meta.write_protected = definition.protected_row;
    b.Add(sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE, MakeValueLane(definition.name, definition.kind, 8), meta);
  }

  // Effects and scales.
  int effect_index = 0;
  for (const char* name : {"Hall Reverb", "Tape Delay", "Stereo Chorus"}) {
    Meta meta;
    meta.name = name;
    meta.category = "Effect";
    // The index counts up with the names, giving the three effects types 0, 1 and 2; changing the
    // order of names changes their types.
    b.Add(sdb::DATA_TYPE_EFFECT, MakeEffect(name, effect_index++), meta);
  }
  int base_key = 0;
  for (const char* name : {"Equal Temperament", "Pure Major", "Arabic"}) {
    Meta meta;
    meta.name = name;
    meta.category = "Scale";
    // Worked out before the row is added because it goes into two places: the scale's own payload
    // and the row's info.
    const std::string uuid = NameUuid(std::string("scale/") + name);
    b.Add(sdb::DATA_TYPE_SCALE, MakeScale(uuid, base_key++), meta, uuid);
  }

  // Set lists: one naming every factory performance, one nearly empty.
  {
    Meta meta;
    meta.name = "Factory Set List";
    meta.category = "Factory";
    // Twelve slots name the performances defined above and the other 52 the initial one.
    auto row = b.Add(sdb::DATA_TYPE_SOUND_LIST, MakeSetList(meta.name, performance_uuids), meta);
    DescribeSetList(row.get(), performance_uuids);
  }
  {
    Meta meta;
    meta.name = "Live Set";
    meta.category = "User";
    // Clears the factory defaults, as this list stands for a user's own. The empty collection name
    // has a counter of its own, so the row's index is 0.
    meta.author = "";
    meta.collection = "";
    // "Echo Chamber", "Hyper Lead" and "Echo Chamber" again: three slots filled, but only two
    // references after DescribeSetList drops the repeat.
    const std::vector<std::string> slots = {performance_uuids[4], performance_uuids[7], performance_uuids[4]};
    auto row = b.Add(sdb::DATA_TYPE_SOUND_LIST, MakeSetList(meta.name, slots), meta);
    DescribeSetList(row.get(), slots);
  }
  return b.rows;
}

// Makes rows for the indexes from begin up to, but not including, end. A row depends only on its
// index, so a large library can be made in batches: 0 to 1000 and then 1000 to 2000 equal 0 to
// 2000 in one call. begin must not be negative, since remainders of the index select array
// entries.
std::vector<std::shared_ptr<SoundRow>> GeneratedRows(std::int64_t begin, std::int64_t end) {
  static const char* const categories[] = {"Pad", "Bass", "Lead", "Keyboard", "Bell", "Strings", "Synth", "Arp"};
  static const char* const authors[] = {"Ulda", "Qen Sound Team", "Generated", "Guest Artist"};
  static const char* const lane_kinds[] = {"Sample Lane", "Pitch Lane", "Gate Lane",
                                          "Shape Lane",  "Step Seq Lane", "Volume Lane"};
  // Small bodies, serialized once per kind: the row metadata makes each row unique.
  const std::string performance = MakePerformance("Generated", 120.0f, {}).SerializeAsString();
  const std::string program = MakeProgram("Generated", 0, -6.0f).SerializeAsString();
  const std::string sequence = MakeWaveSequence("Generated", 4).SerializeAsString();
  const std::string master = MakeMasterControl("Generated", 4, 1).SerializeAsString();
  const std::string timing = MakeTimingLane("Generated", 4, 0.0f).SerializeAsString();
  const std::string effect = MakeEffect("Generated", 1).SerializeAsString();
  const std::string scale = MakeScale(std::string(), 0).SerializeAsString();
  std::vector<std::string> lanes;
  // Kept in the order of lane_kinds, so one index picks both a kind and its body.
  for (const char* kind : lane_kinds) lanes.push_back(MakeValueLane("Generated", kind, 4).SerializeAsString());
  const std::string set_list = MakeSetList("Generated", {}).SerializeAsString();

  std::vector<std::shared_ptr<SoundRow>> rows;
  // An empty or reversed range reserves nothing; without the lower bound, a negative difference
  // would turn into a huge unsigned size.
  rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(end - begin, 0)));
  for (std::int64_t i = begin; i < end; ++i) {
    auto row = std::make_shared<SoundRow>();
    const char* type_name;
    // The last digit of the index picks the type, so every ten consecutive rows hold three
    // performances, two programs and one each of the other five cases.
    switch (i % 10) {
      case 0: case 1: case 2:
        row->data_type = sdb::DATA_TYPE_PERFORMANCE, row->payload = performance, type_name = "Performance";
        break;
      case 3: case 4:
        row->data_type = sdb::DATA_TYPE_PROGRAM, row->payload = program, type_name = "Program";
        break;
      case 5:
        row->data_type = sdb::DATA_TYPE_WAVE_SEQUENCER, row->payload = sequence, type_name = "Wave Sequence";
        break;
      case 6:
        // Splits the indexes ending in 6 evenly: 6, 26 and 46 become master lanes, 16, 36 and 56
        // timing lanes.
        if (i % 20 == 6) {
          row->data_type = sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, row->payload = master;
          type_name = "Master Lane";
        } else {
          row->data_type = sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, row->payload = timing;
          type_name = "Timing Lane";
        }
        break;
      case 7: {
        // Dividing by 10 first makes the kind advance with each value lane: index 7 is a sample
        // lane, 17 a pitch lane, and 67 a sample lane again. The 6 must match the length of
        // lane_kinds.
        const char* kind = lane_kinds[(i / 10) % 6];
        row->data_type = sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE;
        row->payload = lanes[(i / 10) % 6];
        row->info.add_additional_type(kind);
        type_name = kind;
        break;
      }
      case 8:
        row->data_type = sdb::DATA_TYPE_EFFECT, row->payload = effect, type_name = "Effect";
        break;
      default:
        // One row in 500 is a set list: 9, 509, 1009. The other indexes ending in 9 are scales, so
        // 1000 rows hold 2 set lists and 98 scales.
        if (i % 500 == 9) {
          row->data_type = sdb::DATA_TYPE_SOUND_LIST, row->payload = set_list, type_name = "Set List";
          // As for factory set lists, the product is set; no references are added because all
          // slots hold the initial performance.
          row->info.set_product(kProductNameCode);
        } else {
          row->data_type = sdb::DATA_TYPE_SCALE, row->payload = scale, type_name = "Scale";
        }
        break;
    }
    // Has to follow the switch, which sets the data type.
    row->payload_version = KindOfDataType(row->data_type)->current_version;
    // UUIDs "47454e00-0000-4000-8000-<index>": fixed prefix, the row's index.
    std::string uuid = UuidBytesOf("47454e00-0000-4000-8000-000000000000");
    const auto n = static_cast<std::uint64_t>(i);
    // Writes the low 48 bits of the index into the last six bytes, lowest byte last: index 258 is
    // 0x0102, so the UUID ends in 000000000102. UUIDs are unique for indexes below 2^48.
    for (int k = 0; k < 6; ++k) uuid[15 - k] = static_cast<char>((n >> (8 * k)) & 0xff);
    row->info.set_uuid(uuid);
    char name[64];
    // Numbers start at 1 and are padded to at least six digits, so index 0 gives "Gen Performance
    // 000001". Even the longest type name with a 19-digit number fits the buffer.
    std::snprintf(name, sizeof name, "Gen %s %06lld", type_name, static_cast<long long>(i + 1));
    row->info.set_name(name);
    row->info.add_instrument_main_category(categories[i % 8]);
    // The category changes with every row and the author after every eight, so the pairs repeat
    // after 32 rows. Index 13 has category 5, "Strings", and author 1.
    row->info.set_author(authors[(i / 8) % 4]);
    row->info.set_collection_name(kGeneratedCollectionName);
    // The index counts over the whole library, not within the batch, so rows made in separate
    // calls continue the same numbering.
    row->info.set_index_in_collection(static_cast<std::uint32_t>(i));
    // One second apart, so creation times rise in the order of the indexes.
    row->info.set_created_unix_time(kFactoryTime + static_cast<std::uint64_t>(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace emulator
