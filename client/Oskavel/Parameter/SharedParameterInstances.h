#pragma once
// The converters and the default descriptor that the client shares: made on
// first use, never changed, usable from any thread, never destroyed (so no
// object can outlive them at exit).
#include "Oskavel/Parameter/GenericParameterStorageConverter.h"
#include "Oskavel/Parameter/IntParameterDescriptor.h"
#include "Oskavel/Parameter/IntegerNumberParameterTextConverter.h"
#include "Oskavel/Parameter/ParameterTypeStorageConverter.h"

namespace Oskavel {

// IntegerNumberParameterTextConverter<0>: the default text converter.
const ParameterTextConverter& GetPlainIntegerTextConverter();
// IntegerNumberParameterTextConverter<1>.
const ParameterTextConverter& GetSignedIntegerTextConverter();
// The default storage converter.
const ParameterStorageConverter& GetGenericStorageConverter();
const ParameterTypeStorageConverter& GetParameterTypeConverter();
// "Dummy": an IntParameterDescriptor of range 0..0 with the default
// converters, reported by objects that have no descriptor of their own.
IntParameterDescriptor& GetDefaultParameterDescriptor();

}  // namespace Oskavel
