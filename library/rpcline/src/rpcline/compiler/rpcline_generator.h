#pragma once
// Generates, for every schema file, "<file>.rpc.h" and "<file>.rpc.cc" with
// a client stub and a server-side service class per service.

#include <string>

#include <google/protobuf/compiler/code_generator.h>

namespace rpcline {
namespace compiler {

class rpcline_generator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;
};

}  // namespace compiler
}  // namespace rpcline
