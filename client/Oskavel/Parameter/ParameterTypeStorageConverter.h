/*
 * Feeds the shared kind table to the generic table converter, so that both conversions rest on the
 * same nine numbers.
 */
#pragma once
// The descriptor kinds between the client's numbering and the protocol's.
#include "Oskavel/Parameter/ParameterDescriptor.h"
#include "Oskavel/Parameter/ParameterTypeTable.h"
#include "Oskavel/Parameter/TableMappingStorageConverter.h"

namespace Oskavel {

class ParameterTypeStorageConverter
    : public TableMappingStorageConverter<UldaProtocolMessage::ParameterDescriptor::Type,
                                          ParameterDescriptor::ParameterType, 9, 0> {
 public:
  // The position in this list is the client's kind, so the order must stay: position 6 holds
  // protocol number 8, positions 7 and 8 hold 6 and 7.
  ParameterTypeStorageConverter()
      : TableMappingStorageConverter({kParameterTypeTable[0], kParameterTypeTable[1], kParameterTypeTable[2],
                                      kParameterTypeTable[3], kParameterTypeTable[4], kParameterTypeTable[5],
                                      kParameterTypeTable[6], kParameterTypeTable[7], kParameterTypeTable[8]}) {}
};

}  // namespace Oskavel
