#pragma once
// Reading schema files back from the generated pool, for the tests that check
// each file's header, imports and declaration order.
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace testsupport {

inline const google::protobuf::FileDescriptor* File(const std::string& name) {
  return google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
}

// Imports in their declared order; an unresolved one reads as "?".
inline std::vector<std::string> ImportNames(const google::protobuf::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->dependency_count(); ++i) {
    names.push_back(file->dependency(i) ? file->dependency(i)->name() : "?");
  }
  return names;
}

// Top-level messages in their declared order.
inline std::vector<std::string> MessageNames(const google::protobuf::FileDescriptor* file) {
  std::vector<std::string> names;
  for (int i = 0; i < file->message_type_count(); ++i) names.push_back(file->message_type(i)->name());
  return names;
}

}  // namespace testsupport
