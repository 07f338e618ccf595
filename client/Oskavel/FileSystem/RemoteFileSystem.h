#pragma once
// The instrument's file system as the client reaches it. The client makes
// one when it is made and keeps it for its life.
namespace Oskavel {

class Client;

class RemoteFileSystem {
 public:
  // The client (not owned) outlives the file system.
  explicit RemoteFileSystem(Client* client) : client_(client) {}
  virtual ~RemoteFileSystem() = default;
  RemoteFileSystem(const RemoteFileSystem&) = delete;
  RemoteFileSystem& operator=(const RemoteFileSystem&) = delete;

 private:
  Client* client_;
};

}  // namespace Oskavel
