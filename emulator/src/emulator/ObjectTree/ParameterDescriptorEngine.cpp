/*
 * Checks, clamps, formats, parses and steps parameter values according to descriptor definitions
 * held in a map by id. A definition is immutable once added. Find looks it up under a shared lock
 * and hands out shared ownership, so the rest of a call works on it without the lock. Two helpers
 * carry the rules: IsValid says whether a value fits as it stands, while ClipTo pulls it into
 * range or refuses it. Clip adds a check of a selected row's type. The request handlers at the end
 * wrap these, report failures in the response's result and return no notifications, because they
 * change nothing.
 */
#include "emulator/ObjectTree/ParameterDescriptorEngine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <Poco/String.h>

#include "Oskavel/Parameter/ValueReading.h"

namespace emulator {
namespace {

using PD = UldaProtocolMessage::ParameterDescriptor;
using UldaProtocolMessage::RESULT_NO_OBJECT;
using UldaProtocolMessage::RESULT_OK;
using UldaProtocolMessage::RESULT_WRONG_PARAMETER;

// Maps a descriptor type to the one value member it may use. Types not named here, among them
// lists and toggles, use the 32-bit integer. No type maps to an unset value, so comparing a
// value's case with this result also refuses a value that holds nothing.
Value::ValueTypeCase KindOf(int type) {
  switch (type) {
    case PD::NUMERIC_FLOAT:
      return Value::kFloatValue;
    case PD::STRING:
      return Value::kStringValue;
    case PD::DATABASE_SELECTOR:
    case PD::OBJECT_ALIAS:
    case PD::OBJECT_SELECTOR:
    case PD::MULTISAMPLE_SELECTOR:
      return Value::kInt64Value;
    default:
      return Value::kIntValue;
  }
}

// For these types the integer is a position in string_list counted from min_value, so it is shown
// as a text and coarse steps are not scaled.
bool IsListKind(int type) { return type == PD::STRING_LIST || type == PD::TOGGLE; }

// Bytes of the first max_chars characters of a UTF-8 text.
std::size_t Utf8PrefixBytes(const std::string& text, std::size_t max_chars) {
  // Counts the bytes that start a character; continuation bytes have the form 10xxxxxx and are
  // passed over. The result therefore falls between characters. For "aéb" (4 bytes) and a limit of
  // 2, the third character starts at byte 3, so 3 is returned and "aé" is kept. A text within the
  // limit gives its full size, which IsValid uses as its length test.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == max_chars) return i;
      ++chars;
    }
  }
  return text.size();
}

// A whole text that is a decimal integer with an optional sign.
std::optional<std::int64_t> ParseInteger(const std::string& raw) {
  std::string text = Poco::trim(raw);
  // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first. A lone
  // "+" becomes empty and is refused by the next line.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters, as in "12a", and numbers beyond 64 bits are refused here. Numbers that
  // only exceed 32 bits pass, and ConvertTextToValue clamps them.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<float> ParseFloat(const std::string& raw) {
  const std::string text = Poco::trim(raw);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The end must be that of the whole string, so trailing text and an embedded NUL, where strtod
  // stops, are both refused. strtod also reads "inf" and "nan" and turns "1e999" into infinity;
  // the finite test refuses these, while "1e300" passes and is brought down to the largest float.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  // Beyond the float range the conversion is undefined: the nearest float it is.
  const double largest = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(v, -largest, largest));
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads b for as long as a lasts. The cast to
  // unsigned char is needed since tolower is undefined for negative values. Bytes are compared one
  // by one, so this is not case folding for multi-byte characters.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Unlike std::clamp, this is defined when lo exceeds hi, and then gives lo. A ListParameter with
// min 0 and no texts has max -1: Clamp(5, 0, -1) is max(0, min(5, -1)), which is 0.
template <class T>
T Clamp(T v, T lo, T hi) {
  return std::max(lo, std::min(v, hi));
}

// Tests a value against the definition alone: its kind, then range or length, then the list of
// valid values. It changes nothing and does not ask the row type resolver; only Clip does that.
bool IsValid(const DescriptorDefinition& definition, const Value& value) {
  const auto& r = definition.record;
  if (value.value_type_case() != KindOf(r.type())) return false;
  bool in_range = true;
  switch (value.value_type_case()) {
    case Value::kIntValue:
      in_range = value.int_value() >= r.min_value().int_value() && value.int_value() <= r.max_value().int_value();
      break;
    case Value::kInt64Value:
      in_range = value.int_64_value() >= r.min_value().int_64_value() &&
                 value.int_64_value() <= r.max_value().int_64_value();
      break;
    case Value::kFloatValue:
      in_range = !std::isnan(value.float_value()) && value.float_value() >= r.min_value().float_value() &&
                 value.float_value() <= r.max_value().float_value();
      break;
    case Value::kStringValue:
      // A max_text_length of zero or less means no limit. Otherwise the text fits when its
      // permitted prefix is the whole text, so the limit counts characters, not bytes.
      in_range = value.string_value().find('\0') == std::string::npos &&
                 (r.max_text_length() <= 0 ||
                  Utf8PrefixBytes(value.string_value(), static_cast<std::size_t>(r.max_text_length())) ==
                      value.string_value().size());
      break;
    default:
      break;
  }
  if (!in_range) return false;
  // An empty list puts no further condition on the value. A filled one applies on top of the
  // range, so a value inside the range but not listed is invalid.
  if (definition.valid_values.empty()) return true;
  return std::any_of(definition.valid_values.begin(), definition.valid_values.end(),
                     [&](const Value& v) { return Oskavel::ValuesEqual(v, value); });
}

// Brings a value of the right kind into range, or cuts a text to length. The result is built in a
// local and copied at the end, so out stays untouched on failure and may be the same object as
// value. valid_values plays no part here.
QueryResult ClipTo(const DescriptorDefinition& definition, const Value& value, Value* out) {
  const auto& r = definition.record;
  if (value.value_type_case() != KindOf(r.type())) return RESULT_WRONG_PARAMETER;
  Value clipped;
  switch (value.value_type_case()) {
    case Value::kIntValue:
      clipped.set_int_value(Clamp(value.int_value(), r.min_value().int_value(), r.max_value().int_value()));
      break;
    case Value::kInt64Value:
      clipped.set_int_64_value(
          Clamp(value.int_64_value(), r.min_value().int_64_value(), r.max_value().int_64_value()));
      break;
    case Value::kFloatValue:
      // NaN has no nearest value in the range. Every comparison with it is false, so Clamp would
      // quietly turn it into the minimum.
      if (std::isnan(value.float_value())) return RESULT_WRONG_PARAMETER;
      clipped.set_float_value(
          Clamp(value.float_value(), r.min_value().float_value(), r.max_value().float_value()));
      break;
    case Value::kStringValue: {
      const std::string& text = value.string_value();
      if (text.find('\0') != std::string::npos) return RESULT_WRONG_PARAMETER;
      const std::size_t keep =
          r.max_text_length() > 0 ? Utf8PrefixBytes(text, static_cast<std::size_t>(r.max_text_length())) : text.size();
      clipped.set_string_value(text.substr(0, keep));
      break;
    }
    default:
      return RESULT_WRONG_PARAMETER;
  }
  *out = clipped;
  return RESULT_OK;
}

DescriptorDefinition Base(const std::string& name, DescriptorType type) {
  DescriptorDefinition definition;
  definition.record.set_name(name);
  definition.record.set_type(type);
  return definition;
}

}  // namespace

DescriptorDefinition IntParameter(const std::string& name, std::int32_t min, std::int32_t max,
                                     const std::string& unit) {
  auto definition = Base(name, PD::NUMERIC_INT);
  definition.record.mutable_min_value()->set_int_value(min);
  definition.record.mutable_max_value()->set_int_value(max);
  definition.record.set_unit_text(unit);
  return definition;
}

DescriptorDefinition FloatParameter(const std::string& name, float min, float max, const std::string& unit,
                                       std::int32_t decimals) {
  auto definition = Base(name, PD::NUMERIC_FLOAT);
  definition.record.mutable_min_value()->set_float_value(min);
  definition.record.mutable_max_value()->set_float_value(max);
  definition.record.set_unit_text(unit);
  // Sets both the digits TextOf prints and the step size in OffsetBySteps. It is kept outside the
  // record, so FillDigest does not send it.
  definition.decimals = decimals;
  return definition;
}

DescriptorDefinition ListParameter(const std::string& name, std::int32_t min, std::vector<std::string> texts) {
  auto definition = Base(name, PD::STRING_LIST);
  definition.record.mutable_min_value()->set_int_value(min);
  // The range is derived from the texts so that each value has one: three texts with min 1 give 1
  // + 3 - 1 = 3, the values 1 to 3.
  definition.record.mutable_max_value()->set_int_value(min + static_cast<std::int32_t>(texts.size()) - 1);
  definition.string_list = std::move(texts);
  return definition;
}

DescriptorDefinition ToggleParameter(const std::string& name) {
  auto definition = Base(name, PD::TOGGLE);
  definition.record.mutable_min_value()->set_int_value(0);
  definition.record.mutable_max_value()->set_int_value(1);
  definition.string_list = {"Off", "On"};
  for (std::int32_t v : {0, 1}) definition.valid_values.push_back(Oskavel::IntValue(v));
  return definition;
}

DescriptorDefinition TextParameter(const std::string& name, std::int32_t max_length) {
  auto definition = Base(name, PD::STRING);
  // The limit is in characters, and zero or less leaves the length unlimited. Text descriptors
  // have no minimum or maximum value.
  definition.record.set_max_text_length(max_length);
  return definition;
}

DescriptorDefinition RowSelectorParameter(const std::string& name, std::vector<std::int32_t> database_types) {
  auto definition = Base(name, PD::DATABASE_SELECTOR);
  // The range starts at 0 because 0 stands for no row selected. A negative id is clamped to 0 and
  // so clears the selection.
  definition.record.mutable_min_value()->set_int_64_value(0);
  definition.record.mutable_max_value()->set_int_64_value(std::numeric_limits<std::int64_t>::max());
  definition.associated_database_types = std::move(database_types);
  return definition;
}

void AddTaperPoint(DescriptorDefinition& definition, float position, std::int32_t value) {
  // Points are kept in the order of the calls. The engine itself does not read the taper when it
  // steps or clips; it travels to peers inside the record.
  auto* point = definition.record.mutable_control_taper()->mutable_piecewise_linear()->add_break_point();
  point->set_control_position(position);
  point->mutable_value()->set_int_value(value);
}

ParameterDescriptorEngine::ParameterDescriptorEngine(std::shared_ptr<IdSpace> ids) : ids_(std::move(ids)) {}

DescriptorId ParameterDescriptorEngine::Add(DescriptorDefinition definition) {
  std::unique_lock lock(mutex_);
  const DescriptorId id = ids_->Next();
  // Stored as a shared pointer to const, so a definition that Find has handed out can be read
  // without the lock while others are being added.
  descriptors_.emplace(id, std::make_shared<const DescriptorDefinition>(std::move(definition)));
  return id;
}

// The resolver may be replaced while the engine is in use. Callers copy it under the lock, so a
// call already under way can still run the earlier one. An empty function is allowed; the callers
// test for it.
void ParameterDescriptorEngine::SetRowNameResolver(RowNameResolver resolver) {
  std::unique_lock lock(mutex_);
  row_name_ = std::move(resolver);
}

void ParameterDescriptorEngine::SetRowTypeResolver(RowTypeResolver resolver) {
  std::unique_lock lock(mutex_);
  row_type_ = std::move(resolver);
}

// Gives null for an unknown id, which every caller must check. The pointer keeps the definition
// alive after the lock is released.
std::shared_ptr<const DescriptorDefinition> ParameterDescriptorEngine::Find(DescriptorId id) const {
  std::shared_lock lock(mutex_);
  const auto it = descriptors_.find(id);
  return it == descriptors_.end() ? nullptr : it->second;
}

QueryResult ParameterDescriptorEngine::Clip(DescriptorId id, const Value& value, Value* clipped) const {
  const auto definition = Find(id);
  if (!definition) return RESULT_NO_OBJECT;
  Value in_range;
  const QueryResult result = ClipTo(*definition, value, &in_range);
  if (result != RESULT_OK) return result;
  // The type check applies to database selectors only, and after clamping, so an id that was
  // clamped to 0 counts as no selection and passes.
  if (definition->record.type() == PD::DATABASE_SELECTOR && in_range.int_64_value() != 0) {
    // A row id names a row of the selector's types, or nothing is selected.
    RowTypeResolver resolver;
    {
      // The resolver is copied and the lock released before it is called, so a resolver that uses
      // the engine cannot deadlock on this mutex, and a slow one does not hold up Add.
      std::shared_lock lock(mutex_);
      resolver = row_type_;
    }
    if (resolver) {
      const int type = resolver(in_range.int_64_value());
      const auto& types = definition->associated_database_types;
      // A negative type is refused before the list counts. With a resolver set, a selector without
      // associated types therefore accepts only 0; without a resolver, any id in range passes.
      if (type < 0 || std::find(types.begin(), types.end(), type) == types.end()) return RESULT_WRONG_PARAMETER;
    }
  }
  *clipped = in_range;
  return RESULT_OK;
}

std::string ParameterDescriptorEngine::Text(DescriptorId id, const Value& value) const {
  const auto definition = Find(id);
  return definition ? TextOf(*definition, value) : std::string("Invalid");
}

std::string ParameterDescriptorEngine::TextOf(const DescriptorDefinition& definition, const Value& value) const {
  if (!IsValid(definition, value)) return "Invalid";
  const auto& r = definition.record;
  switch (value.value_type_case()) {
    case Value::kIntValue:
      if (IsListKind(r.type())) {
        // Widened to 64 bits so that the subtraction cannot overflow. With min 1, value 3 gives
        // index 2, the third text. The bounds test below covers definitions whose range reaches
        // beyond their texts.
        const auto index = static_cast<std::int64_t>(value.int_value()) - r.min_value().int_value();
        if (index >= 0 && static_cast<std::uint64_t>(index) < definition.string_list.size()) {
          return definition.string_list[static_cast<std::size_t>(index)];
        }
        return "Invalid";
      }
      return std::to_string(value.int_value());
    case Value::kInt64Value: {
      const std::int64_t row = value.int_64_value();
      // ConvertTextToValue reads this same text back as 0.
      if (row == 0) return definition.none_text;
      RowNameResolver resolver;
      {
        std::shared_lock lock(mutex_);
        resolver = row_name_;
      }
      // Without a resolver, or when it knows no name for the row, the id itself is shown as a
      // number.
      if (resolver) {
        if (auto name = resolver(row)) return *name;
      }
      return std::to_string(row);
    }
    case Value::kFloatValue: {
      char text[64];
      // At most 6 decimals keep the text inside the buffer: the largest float takes 39 digits,
      // which with sign, point, decimals and terminator makes 48 characters.
      std::snprintf(text, sizeof text, "%.*f", static_cast<int>(Clamp(definition.decimals, 0, 6)),
                    static_cast<double>(value.float_value()));
      return text;
    }
    case Value::kStringValue:
      return value.string_value();
    default:
      return "Invalid";
  }
}

// Moves integer and float values only; texts and 64-bit ids have no steps and are refused. The
// target goes through ClipTo, so a move past either end stops at the limit and still succeeds.
QueryResult ParameterDescriptorEngine::OffsetBySteps(DescriptorId id, const Value& value, std::int32_t steps,
                                                     bool coarse, Value* moved) const {
  const auto definition = Find(id);
  if (!definition) return RESULT_NO_OBJECT;
  const auto& r = definition->record;
  if (value.value_type_case() != KindOf(r.type())) return RESULT_WRONG_PARAMETER;
  Value target;
  switch (value.value_type_case()) {
    case Value::kIntValue: {
      std::int64_t step = 1;
      if (coarse && !IsListKind(r.type())) {
        // A coarse step is a sixteenth of the range, and at least 1. For 0 to 127 it is 127 / 16 =
        // 7, so two coarse steps down from 64 give 50. For 0 to 10 the division gives 0, and the
        // step stays 1.
        step = std::max<std::int64_t>(1, (static_cast<std::int64_t>(r.max_value().int_value()) - r.min_value().int_value()) / 16);
      }
      const std::int64_t v = static_cast<std::int64_t>(value.int_value()) + step * steps;
      // The product fits in 64 bits even for the widest range and step count. It is limited to 32
      // bits before the narrowing cast, which would otherwise wrap a large move round to the
      // opposite end.
      target.set_int_value(static_cast<std::int32_t>(
          Clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
      break;
    }
    case Value::kFloatValue: {
      // A fine step is one unit of the last decimal shown, a coarse one ten of them. With 2
      // decimals these are 0.01 and 0.1, so three coarse steps up from 1.5 give 1.8.
      const double unit = std::pow(10.0, -Clamp(definition->decimals, 0, 6)) * (coarse ? 10.0 : 1.0);
      const double v = static_cast<double>(value.float_value()) + unit * steps;
      const double largest = std::numeric_limits<float>::max();
      target.set_float_value(static_cast<float>(Clamp(v, -largest, largest)));
      break;
    }
    default:
      return RESULT_WRONG_PARAMETER;
  }
  return ClipTo(*definition, target, moved);
}

void ParameterDescriptorEngine::FillDigest(DescriptorId id,
                                           UldaProtocolMessage::GetParameterDescriptorDigestResponse* digest) const {
  const auto definition = Find(id);
  if (!definition) {
    digest->set_result(RESULT_NO_OBJECT);
    return;
  }
  digest->set_result(RESULT_OK);
  *digest->mutable_value_descriptor() = definition->record;
  // A toggle's texts are not sent, though it has them; its digest carries the valid values 0 and 1
  // instead.
  if (definition->record.type() == PD::STRING_LIST) {
    for (const auto& text : definition->string_list) digest->add_string_list_value(text);
  }
  for (std::int32_t group : definition->value_groups) digest->add_value_group(group);
  for (const auto& v : definition->valid_values) *digest->add_valid_value() = v;
  for (std::int32_t type : definition->associated_database_types) digest->add_associated_database_type(type);
}

Notifications ParameterDescriptorEngine::GetDigest(
    const UldaProtocolMessage::GetParameterDescriptorDigestRequest& request,
    UldaProtocolMessage::GetParameterDescriptorDigestResponse* response) const {
  FillDigest(request.value_descriptor_id(), response);
  return {};
}

Notifications ParameterDescriptorEngine::GetMultipleDigests(
    const UldaProtocolMessage::GetParameterDescriptorMultipleDigestsRequest& request,
    UldaProtocolMessage::GetParameterDescriptorMultipleDigestsResponse* response) const {
  // The size is checked before any work, and a request over the limit gets no digests at all.
  if (request.value_descriptor_id_size() > kMaxDigestsPerRequest) {
    response->set_result(RESULT_WRONG_PARAMETER);
    return {};
  }
  response->set_result(RESULT_OK);
  // One digest is added per requested id, in request order, repeats included. An unknown id is
  // reported in its own digest, while the overall result stays RESULT_OK.
  for (DescriptorId id : request.value_descriptor_id()) FillDigest(id, response->add_digest());
  return {};
}

Notifications ParameterDescriptorEngine::IsValidValue(const UldaProtocolMessage::IsValidValueRequest& request,
                                                      UldaProtocolMessage::IsValidValueResponse* response) const {
  const auto definition = Find(request.value_descriptor_id());
  if (!definition) {
    response->set_result(RESULT_NO_OBJECT);
    return {};
  }
  response->set_result(RESULT_OK);
  // An unfit value is a successful answer with is_valid false; only an unknown descriptor is an
  // error.
  response->set_is_valid(IsValid(*definition, request.value()));
  return {};
}

Notifications ParameterDescriptorEngine::ClipValue(const UldaProtocolMessage::ClipValueRequest& request,
                                                   UldaProtocolMessage::ClipValueResponse* response) const {
  Value clipped;
  // Uses Clip rather than ClipTo, so a row of the wrong type is refused here too. The value is set
  // only on success.
  const QueryResult result = Clip(request.value_descriptor_id(), request.value(), &clipped);
  response->set_result(result);
  if (result == RESULT_OK) *response->mutable_value() = clipped;
  return {};
}

Notifications ParameterDescriptorEngine::ConvertValueToText(
    const UldaProtocolMessage::ConvertValueToTextRequest& request,
    UldaProtocolMessage::ConvertValueToTextResponse* response) const {
  const auto definition = Find(request.value_descriptor_id());
  if (!definition) {
    response->set_result(RESULT_NO_OBJECT);
  } else if (!IsValid(*definition, request.value())) {
    response->set_result(RESULT_WRONG_PARAMETER);
  } else {
    response->set_result(RESULT_OK);
    response->set_text(TextOf(*definition, request.value()));
  }
  return {};
}

// Parses by the descriptor's kind, then lets ClipTo bring the result into range, so "200" for a
// range of 0 to 127 gives 127. Clip is not used, so the type of a row id is not looked up here.
Notifications ParameterDescriptorEngine::ConvertTextToValue(
    const UldaProtocolMessage::ConvertTextToValueRequest& request,
    UldaProtocolMessage::ConvertTextToValueResponse* response) const {
  const auto definition = Find(request.value_descriptor_id());
  if (!definition) {
    response->set_result(RESULT_NO_OBJECT);
    return {};
  }
  const std::string& text = request.text();
  const int type = definition->record.type();
  Value parsed;
  bool ok = true;
  if (IsListKind(type)) {
    ok = false;
    const auto& list = definition->string_list;
    // An exact match goes first, so texts that differ only in case stay distinct: with "A" and "a"
    // in the list, "a" finds the second. Among equal texts the first wins. List texts are compared
    // untrimmed, unlike numbers.
    auto match = std::find(list.begin(), list.end(), text);
    if (match == list.end()) {
      match = std::find_if(list.begin(), list.end(), [&](const std::string& t) { return EqualsIgnoringCase(t, text); });
    }
    if (match != list.end()) {
      // The reverse of the index in TextOf: with min 1, the second text gives 1 + 1 = 2.
      parsed.set_int_value(definition->record.min_value().int_value() + static_cast<std::int32_t>(match - list.begin()));
      ok = true;
    }
  } else {
    switch (KindOf(type)) {
      case Value::kIntValue:
      case Value::kInt64Value: {
        auto v = ParseInteger(text);
        // Ids are read as numbers or as the none text; row names are not looked up.
        if (!v && KindOf(type) == Value::kInt64Value && EqualsIgnoringCase(Poco::trim(text), definition->none_text)) v = 0;
        ok = v.has_value();
        if (ok && KindOf(type) == Value::kIntValue) {
          // Limited before the cast so that a number such as 99999999999 ends at the descriptor's
          // maximum instead of wrapping to an unrelated value.
          parsed.set_int_value(static_cast<std::int32_t>(Clamp<std::int64_t>(
              *v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
        } else if (ok) {
          parsed.set_int_64_value(*v);
        }
        break;
      }
      case Value::kFloatValue: {
        const auto v = ParseFloat(text);
        ok = v.has_value();
        if (ok) parsed.set_float_value(*v);
        break;
      }
      default:
        // Taken as it stands, spaces included. ClipTo then cuts it to length and refuses an
        // embedded NUL.
        parsed.set_string_value(text);
        break;
    }
  }
  Value clipped;
  if (!ok || ClipTo(*definition, parsed, &clipped) != RESULT_OK) {
    response->set_result(RESULT_WRONG_PARAMETER);
    return {};
  }
  response->set_result(RESULT_OK);
  *response->mutable_value() = clipped;
  return {};
}

Notifications ParameterDescriptorEngine::GetValueGroup(const UldaProtocolMessage::GetValueGroupRequest& request,
                                                       UldaProtocolMessage::GetValueGroupResponse* response) const {
  const auto definition = Find(request.value_descriptor_id());
  if (!definition) {
    response->set_result(RESULT_NO_OBJECT);
    return {};
  }
  response->set_result(RESULT_OK);
  const std::int32_t v = Oskavel::ValueAsInt(request.value());
  // A value outside the list of groups is not an error: the answer is group 0 with RESULT_OK. The
  // test for negatives must come before the cast to an unsigned size.
  const bool listed = v >= 0 && static_cast<std::size_t>(v) < definition->value_groups.size();
  response->set_value_group(listed ? definition->value_groups[static_cast<std::size_t>(v)] : 0);
  return {};
}

Notifications ParameterDescriptorEngine::IsAssociatedLeafObject(
    const UldaProtocolMessage::IsAssociatedLeafObjectRequest& request,
    UldaProtocolMessage::IsAssociatedLeafObjectResponse* response) const {
  response->set_result(Find(request.value_descriptor_id()) ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_is_leaf(false);
  return {};
}

Notifications ParameterDescriptorEngine::GetModulationSourceObject(
    const UldaProtocolMessage::GetModulationSourceObjectRequest& request,
    UldaProtocolMessage::GetModulationSourceObjectResponse* response) const {
  response->set_result(Find(request.value_descriptor_id()) ? RESULT_OK : RESULT_NO_OBJECT);
  response->set_object_id(0);
  return {};
}

// The stored form is the value itself, so a valid value survives the way to storage and back
// unchanged.
Notifications ParameterDescriptorEngine::ConvertValueToStorage(
    const UldaProtocolMessage::ConvertValueToStorageRequest& request,
    UldaProtocolMessage::ConvertValueToStorageResponse* response) const {
  const auto definition = Find(request.value_descriptor_id());
  if (!definition) {
    response->set_result(RESULT_NO_OBJECT);
  } else if (!IsValid(*definition, request.value())) {
    response->set_result(RESULT_WRONG_PARAMETER);
  } else {
    response->set_result(RESULT_OK);
    *response->mutable_value() = request.value();
  }
  return {};
}

Notifications ParameterDescriptorEngine::ConvertValueFromStorage(
    const UldaProtocolMessage::ConvertValueFromStorageRequest& request,
    UldaProtocolMessage::ConvertValueFromStorageResponse* response) const {
  const auto definition = Find(request.value_descriptor_id());
  if (!definition) {
    // A stored value that no longer fits the descriptor is refused, not clamped; a caller that
    // wants the nearest fitting value has to use ClipValue.
    response->set_result(RESULT_NO_OBJECT);
  } else if (!IsValid(*definition, request.value())) {
    response->set_result(RESULT_WRONG_PARAMETER);
  } else {
    response->set_result(RESULT_OK);
    *response->mutable_value() = request.value();
  }
  return {};
}

}  // namespace emulator
