/*
 * Runs rpcline_generator as a protoc plugin; PluginMain's result becomes the exit status.
 */
#include <google/protobuf/compiler/plugin.h>

#include "rpcline/compiler/rpcline_generator.h"

int main(int argc, char* argv[]) {
  rpcline::compiler::rpcline_generator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
