#pragma once
// The real librarian application, for benchmarks that drive it under a
// private display: at its end only the process-wide client goes, so the
// benchmark's own DNS-SD source and messaging context stay for the process.
#include "Oskavel/Client/OskavelClient.h"
#include "common/src/LibrarianApplication.h"
#include "librarian/Librarian.h"

namespace benchsupport {

class BenchApplication : public Oskavel::Vornalith::LibrarianApplication {
 public:
  BenchApplication() : LibrarianApplication(&Oskavel::Vornalith::CreateLibrarian) {}
  using LibrarianApplication::DeviceChosen;

 protected:
  void DeleteShutdownSingletons() override { delete Oskavel::OskavelClient::Instance(); }
  void ShutdownProtocolRuntime() override {}
};

}  // namespace benchsupport
