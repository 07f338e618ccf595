#pragma once
// The process-wide client: the one connection the whole program reaches
// through OskavelClient::Instance(). It speaks the API "Oskavel
// Development", version 1, and is deleted by DeletedAtShutdown::DeleteAll.
// A product refines it (Oskavel::Vornal8::VornalithClient); the program
// makes exactly one, at start-up.
#include <cstdint>
#include <string>

#include "Oskavel/Client/Client.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"

namespace Oskavel {

class Object;

class OskavelClient : public Client, public DeletedAtShutdown {
 public:
  static constexpr char kAPIName[] = "Oskavel Development";
  static constexpr std::int32_t kAPIVersion = 1;

  // Becomes the process-wide client and registers for deletion at shutdown.
  OskavelClient();
  // The process-wide pointer is cleared first; then the session ends as the
  // client's destructor ends it.
  ~OskavelClient() override;

  // The current client; none before it is made and after it is deleted.
  static OskavelClient* Instance();

  std::string GetAPIName() override;
  std::int32_t GetAPIVersion() override;

  // GetID of MakeTrackProgramPath(track); 0 on any failure.
  ObjectId GetTrackProgramId(int track);
  // "|Current Performance|Tracks|<track>|Program", the track in decimal.
  static std::string MakeTrackProgramPath(int track);
  // ObjectService.WriteToFile / ReadFromFile with the file path alone (the
  // object is not sent: which object the instrument stores is its own
  // matter); true when the instrument answered RESULT_OK.
  bool WriteObjectToFile(Object* object, const std::string& file_path);
  bool ReadObjectFromFile(Object* object, const std::string& file_path);
};

}  // namespace Oskavel
