#pragma once
// Every method of the services the client calls and the instrument serves,
// in a fixed order, so that a fuzz input and a seed name one by its index.
#include <vector>

#include <google/protobuf/descriptor.h>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/EventMessages.rpc.h"
#include "API/Message/FileSystemMessages.rpc.h"
#include "API/Message/ObjectMessages.rpc.h"
#include "API/Message/ParameterDescriptorMessages.rpc.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "API/Message/UndoMessages.rpc.h"
#include "ProductMessages.rpc.h"

namespace fuzzsupport {

inline const std::vector<const google::protobuf::MethodDescriptor*>& ServiceMethods() {
  static const auto* methods = [] {
    namespace pm = UldaProtocolMessage;
    const google::protobuf::ServiceDescriptor* services[] = {
        pm::ClientService::descriptor(),          pm::ObjectService::descriptor(),
        pm::ParameterDescriptorService::descriptor(), pm::UndoService::descriptor(),
        pm::EventService::descriptor(),           pm::SoundLibraryService::descriptor(),
        pm::FileSystemService::descriptor(),      pm::Vornal8::ProductService::descriptor(),
    };
    auto* all = new std::vector<const google::protobuf::MethodDescriptor*>();
    for (const auto* service : services) {
      for (int i = 0; i < service->method_count(); ++i) all->push_back(service->method(i));
    }
    return all;
  }();
  return *methods;
}

}  // namespace fuzzsupport
