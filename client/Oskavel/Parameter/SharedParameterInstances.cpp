/*
 * Builds each shared object in a function-local static pointer: the language runs the initialiser
 * once, makes threads that arrive meanwhile wait for it, and registers no destructor for the
 * object pointed to, so the returned references also hold during static destruction.
 */
#include "Oskavel/Parameter/SharedParameterInstances.h"

namespace Oskavel {

const ParameterTextConverter& GetPlainIntegerTextConverter() {
  static const auto* converter = new IntegerNumberParameterTextConverter<0>();
  return *converter;
}

const ParameterTextConverter& GetSignedIntegerTextConverter() {
  static const auto* converter = new IntegerNumberParameterTextConverter<1>();
  return *converter;
}

const ParameterStorageConverter& GetGenericStorageConverter() {
  static const auto* converter = new GenericParameterStorageConverter();
  return *converter;
}

const ParameterTypeStorageConverter& GetParameterTypeConverter() {
  static const auto* converter = new ParameterTypeStorageConverter();
  return *converter;
}

IntParameterDescriptor& GetDefaultParameterDescriptor() {
  static auto* dummy =
      new IntParameterDescriptor("Dummy", &GetPlainIntegerTextConverter(), &GetGenericStorageConverter());
  return *dummy;
}

}  // namespace Oskavel
